// Writing through the package and the library's refusals, in Node.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { corpus, firstDifference, loadPackage, graphicsMagickDecode, remove, scratch, toolDecode } from './support.mjs';

const pcx = await loadPackage();
const dir = scratch();
after(() => remove(dir));

// An image of the given colours, each pixel picked by a fixed pattern.
function patterned(width, height, colours) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const c = colours[(x * 7 + y * 3 + ((x * y) >> 2)) % colours.length];
      data.set([c[0], c[1], c[2], 255], 4 * (y * width + x));
    }
  }
  return { width, height, data };
}

function ramp(count) {
  return Array.from({ length: count }, (_, i) => [(i * 37) & 255, (i * 91 + 13) & 255, (255 - i * 5) & 255]);
}

const pages = [
  { name: '24 bits, odd width', image: patterned(37, 21, ramp(300)), depth: 24 },
  { name: '8 bits, 256 colours', image: patterned(40, 30, ramp(256)), depth: 8 },
  { name: '4 bits, 11 colours', image: patterned(33, 9, ramp(11)), depth: 4 },
  { name: '1 bit, black and white', image: patterned(70, 13, [[0, 0, 0], [255, 255, 255]]), depth: 1 },
  // GraphicsMagick shows every 1-bit page in black and white, whatever its
  // two colours: this page is read back by the package and the tool only.
  { name: '1 bit, two colours', image: patterned(9, 9, [[200, 30, 40], [10, 220, 90]]), depth: 1, blackAndWhiteReaders: false },
];

describe('encodeDcx', () => {
  const dcx = pcx.encodeDcx(pages.map(({ image, depth }) => ({ image, depth, dpi: 200 })));
  const file = path.join(dir, 'written.dcx');
  writeFileSync(file, dcx);

  test('reads back in the package page for page, at each depth', () => {
    const opened = pcx.open(dcx);
    assert.equal(opened.pageCount, pages.length);
    opened.pages.forEach((page, i) => {
      assert.equal(page.depth, pages[i].depth, pages[i].name);
      assert.deepEqual(page.dpi, { x: 200, y: 200 });
      assert.deepEqual(page.damage, []);
      assert.equal(firstDifference(page.decode(), pages[i].image), null, pages[i].name);
    });
    opened.close();
  });

  test('reads back in the tool page for page', () => {
    pages.forEach(({ name, image }, i) => assert.equal(firstDifference(toolDecode(file, i + 1, dir), image), null, name));
  });

  const gm = (() => { try { execFileSync('gm', ['version']); return true; } catch { return false; } })();
  test('reads back in GraphicsMagick page for page', { skip: !gm && 'gm is not installed' }, () => {
    pages.forEach(({ name, image, blackAndWhiteReaders }, i) => {
      if (blackAndWhiteReaders !== false) assert.equal(firstDifference(graphicsMagickDecode(file, i), image), null, name);
    });
  });
});

describe('encodePcx', () => {
  for (const { name, image, depth } of pages) {
    test(`${name}: one page that decodes to the image`, () => {
      const bytes = pcx.encodePcx(image, { depth });
      const opened = pcx.open(bytes);
      assert.equal(opened.pageCount, 1);
      assert.equal(firstDifference(opened.pages[0].decode(), image), null);
      opened.close();
    });
  }

  test('an image of more colours than the depth holds is refused', () => {
    assert.throws(() => pcx.encodePcx(patterned(8, 8, ramp(17)), { depth: 4 }), RangeError);
  });
});

// Headers that claim far more pixels than their few bytes can make.
function claimingHeader(width, height, planes) {
  const bytes = new Uint8Array(128 + 1400).fill(0xc1, 128);
  bytes.set([10, 5, 1, 8], 0);
  const view = new DataView(bytes.buffer);
  view.setUint16(8, width - 1, true);
  view.setUint16(10, height - 1, true);
  bytes[65] = planes;
  view.setUint16(66, width + (width & 1), true);
  return bytes;
}

describe('refusals', () => {
  const oversized = [
    ['a 16000 x 16000 header of 1.5 KB', claimingHeader(16000, 16000, 3)],
    ['a 65000 x 65000 header of 1.5 KB', claimingHeader(65000, 65000, 1)],
  ];
  for (const name of ['bestshow-p0cs/memory_exhaustion_in_ReadPCXImage']) {
    const file = path.join(corpus, name);
    if (existsSync(file)) oversized.push([name, readFileSync(file)]);
  }
  for (const [name, bytes] of oversized) {
    test(`${name}: throws quickly, with little memory`, () => {
      const before = pcx.memoryBytes();
      const started = performance.now();
      const opened = pcx.open(bytes);
      assert.throws(() => opened.pages[0].decode(), (error) => error instanceof pcx.PcxError && /^(implausible|limit|no-pixels)$/.test(error.code));
      opened.close();
      assert.ok(performance.now() - started < 1000, 'took a second or more');
      assert.ok(pcx.memoryBytes() - before < 16 << 20, `the module grew by ${pcx.memoryBytes() - before} bytes`);
    });
  }

  test('a page above the limits given is refused with the library\'s sentence', () => {
    const opened = pcx.open(pcx.encodePcx(patterned(64, 64, ramp(3))), { maxPixels: 1000 });
    assert.throws(() => opened.pages[0].decode(), { name: 'PcxError', code: 'limit', message: /limit/ });
    opened.close();
  });

  test('bytes that are no PCX file are refused', () => {
    assert.throws(() => pcx.open(new TextEncoder().encode('GIF89a, not a PCX file at all, not one bit')), { name: 'PcxError', code: 'not-pcx' });
  });

  test('a closed file decodes no more', () => {
    const opened = pcx.open(pcx.encodePcx(patterned(4, 4, ramp(2))));
    opened.close();
    assert.ok(opened.closed);
    assert.throws(() => opened.pages[0].decode(), /closed/);
  });
});
