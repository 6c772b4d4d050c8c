// A benchmark, not a test: the 6000 x 4000 photo page decoded to RGBA in
// Node against the tool decoding it to PPM on one core, and the package's
// size. Usage: node bench.mjs PHOTO.pcx
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';

import { built, loadPackage, tool } from './support.mjs';

const photo = process.argv[2];
const pcx = await loadPackage();
const packageDir = path.join(built, 'package');
let raw = 0;
let gzipped = 0;
for (const name of readdirSync(packageDir).filter((n) => /\.(js|wasm)$/.test(n))) {
  const bytes = readFileSync(path.join(packageDir, name));
  raw += bytes.length;
  gzipped += gzipSync(bytes, { level: 9 }).length;
  console.log(`${name}: ${bytes.length} bytes, ${gzipSync(bytes, { level: 9 }).length} gzipped`);
}
console.log(`wasm + JS: ${raw} bytes, ${gzipped} gzipped (budget 65536)`);
if (gzipped > 65536) process.exitCode = 1;

if (photo) {
  const bytes = readFileSync(photo);
  const best = (runs, f) => {
    let least = Infinity;
    for (let i = 0; i < runs; ++i) {
      const started = process.hrtime.bigint();
      f();
      least = Math.min(least, Number(process.hrtime.bigint() - started) / 1e6);
    }
    return least;
  };
  const wasmMs = best(5, () => {
    const file = pcx.open(bytes);
    file.decode(1);
    file.close();
  });
  const describedMs = best(5, () => {
    const file = pcx.open(bytes);
    file.page(1).decode();
    file.close();
  });
  const out = path.join(path.dirname(photo), 'bench-out.ppm');
  const toolMs = best(5, () => execFileSync('taskset', ['-c', '0', tool, 'decode', photo, out, '-j', '1']));
  console.log(`photo ${statSync(photo).size} bytes: package ${wasmMs.toFixed(0)} ms (open + decode to RGBA), ` +
    `${describedMs.toFixed(0)} ms with the page's facts first; tool ${toolMs.toFixed(0)} ms (to PPM, one core); ` +
    `ratio ${(wasmMs / toolMs).toFixed(2)}, ${(describedMs / toolMs).toFixed(2)} with the facts (budget 2.5)`);
}
