// What the checks share: where the package, the tool and the corpus are,
// and the tool's decoding of a page as RGBA.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
export const built = process.env.PCX_WEB_BUILD ?? path.join(root, 'build/web');
export const tool = process.env.PCX_TOOL ?? path.join(root, 'build/dev/bin/pcx');
export const corpus = process.env.PCX_CORPUS || path.resolve(root, '../shared/corpus');

export async function loadPackage() {
  const pcx = await import(pathToFileURL(path.join(built, 'package/index.js')).href);
  await pcx.init();
  return pcx;
}

export function corpusFiles() {
  if (!existsSync(corpus)) return [];
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.(pcx|dcx)$/i.test(name)) files.push(full);
    }
  };
  walk(corpus);
  return files;
}

export function scratch() {
  return mkdtempSync(path.join(tmpdir(), 'pcx-web-'));
}

export function remove(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// A binary PPM (P6, maxval 255) as RGBA.
export function ppmToRgba(ppm) {
  let at = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(ppm[at]))) ++at;
    if (ppm[at] === 0x23) { while (ppm[at] !== 0x0a) ++at; continue; }
    let field = '';
    while (!/\s/.test(String.fromCharCode(ppm[at]))) field += String.fromCharCode(ppm[at++]);
    fields.push(field);
  }
  ++at;
  if (fields[0] !== 'P6' || fields[3] !== '255') throw new Error(`not an 8-bit PPM: ${fields.join(' ')}`);
  const width = Number(fields[1]);
  const height = Number(fields[2]);
  const data = new Uint8ClampedArray(width * height * 4);
  for (let p = 0; p < width * height; ++p) {
    data[4 * p] = ppm[at + 3 * p];
    data[4 * p + 1] = ppm[at + 3 * p + 1];
    data[4 * p + 2] = ppm[at + 3 * p + 2];
    data[4 * p + 3] = 255;
  }
  return { width, height, data };
}

// The tool's pixels of a page, or null when it refuses the page.
export function toolDecode(file, page, dir) {
  const out = path.join(dir, `page-${page}.ppm`);
  const run = spawnSync(tool, ['decode', file, out, '--page', String(page), '-j', '1'], { encoding: 'utf8' });
  if (run.status !== 0) return null;
  return ppmToRgba(readFileSync(out));
}

// GraphicsMagick's pixels of a page (0-based scene), as RGBA.
export function graphicsMagickDecode(file, scene) {
  return ppmToRgba(execFileSync('gm', ['convert', `${file}[${scene}]`, '-depth', '8', 'ppm:-'], { maxBuffer: 1 << 28 }));
}

export function firstDifference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return `size ${a.width}x${a.height} against ${b.width}x${b.height}`;
  for (let i = 0; i < a.data.length; ++i) {
    if (a.data[i] !== b.data[i]) {
      const p = i >> 2;
      return `pixel (${p % a.width}, ${Math.floor(p / a.width)}) channel ${i & 3}: ${a.data[i]} against ${b.data[i]}`;
    }
  }
  return null;
}
