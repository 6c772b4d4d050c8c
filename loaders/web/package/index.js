// PCX and DCX images in browsers (main thread or a worker) and in Node: the
// filter, the stand-in kernel and the embedding library compiled to
// WebAssembly, behind a small API. Every page is described, decoded and
// written by the library itself; this file only moves bytes in and out.
import createPcxModule from './pcx-wasm.js';

const OK = 0;
const ERR_SHORT_PAGE = -10;
const FORMAT_RGBA8 = 1;
const FORMAT_INDEX8 = 4;
const INFO_BYTES = 900;
const IMAGE_BYTES = 80;

const CODES = new Map([
  [-1, 'argument'], [-2, 'no-memory'], [-3, 'open'], [-4, 'not-pcx'], [-5, 'no-page'], [-6, 'damaged'],
  [-7, 'no-pixels'], [-8, 'limit'], [-9, 'implausible'], [-10, 'short-page'], [-11, 'buffer'], [-12, 'format'],
  [-13, 'stopped'], [-14, 'filter'], [-15, 'write'], [-16, 'full'], [-17, 'state'],
]);

const DAMAGE = [
  [0x1, 'short-data', 'its data ends early; the rows from there are blank'],
  [0x2, 'no-palette', 'an 8-bit page without its 256 colours: shown in grey'],
  [0x4, 'unknown-layout', 'planes of an unknown layout, shown as 24 bits'],
  [0x8, 'short-lines', 'its plane lines are shorter than its width needs'],
  [0x10, 'no-pixels', 'its width or height is 0 or less'],
  [0x20, 'implausible', 'its header claims more pixels than its data can make'],
  [0x40, 'entry-past-end', 'its directory entry lies past the end of the file'],
  [0x80, 'entry-in-directory', 'its directory entry lies inside the directory'],
  [0x100, 'entry-repeated', 'its directory entry repeats an earlier page\'s'],
  [0x200, 'header', 'its header cannot be read'],
];

const PALETTES = ['none', 'header', 'fixed-eight', 'extended', 'grey-ramp'];

let wasm = null;
let loading = null;
// The row callback the library calls while a page decodes, and the pixels it fills.
let rowCallback = 0;
let rowTarget = null;
let rowBytes = 0;

/** A failure of the library, with its own sentence as the message. */
export class PcxError extends Error {
  constructor(status, message, filterStatus = 0) {
    super(message);
    this.name = 'PcxError';
    this.status = status;
    this.code = CODES.get(status) ?? 'unknown';
    this.filterStatus = filterStatus;
  }
}

function isNode() {
  return typeof process === 'object' && process !== null && typeof process.versions?.node === 'string';
}

async function defaultWasm() {
  const url = new URL('./pcx-wasm.wasm', import.meta.url);
  if (isNode() && url.protocol === 'file:') {
    const fs = await import('node:fs/promises');
    return new Uint8Array(await fs.readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`pcx: cannot load ${url}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/**
 * Loads the module once; later calls give the same promise. wasm may be the
 * module's bytes (ArrayBuffer, a typed array), a compiled WebAssembly.Module,
 * or left out: then pcx-wasm.wasm beside this file is read (Node) or fetched.
 */
export function init(wasmSource) {
  if (loading) return loading;
  loading = (async () => {
    const source = wasmSource ?? (await defaultWasm());
    const options = { print() {}, printErr() {} };
    if (source instanceof WebAssembly.Module) {
      options.instantiateWasm = (imports, done) => {
        WebAssembly.instantiate(source, imports).then((instance) => done(instance));
        return {};
      };
    } else {
      options.wasmBinary = source instanceof ArrayBuffer ? new Uint8Array(source) : new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
    }
    const m = await createPcxModule(options);
    m.FS.mkdir('/out');
    rowCallback = m.addFunction((user, y, pixels, bytes) => {
      rowTarget.set(m.HEAPU8.subarray(pixels, pixels + bytes), y * bytes);
      rowBytes = bytes;
      return 0;
    }, 'iiiii');
    wasm = m;
    return wasm;
  })();
  loading.catch(() => { loading = null; });
  return loading;
}

function module() {
  if (!wasm) throw new Error('pcx: call and await init() first');
  return wasm;
}

function fail(m, status, reader = 0) {
  const filterStatus = reader ? m._pcx_filter_status(reader) : 0;
  let message = m.UTF8ToString(m._pcx_error_message(status));
  if (filterStatus) message += ` (filter status ${filterStatus})`;
  return new PcxError(status, message, filterStatus);
}

function check(m, status, reader = 0) {
  if (status !== OK) throw fail(m, status, reader);
}

// 64-bit arguments cross as two 32-bit halves, low first.
function low(n) { return Number(BigInt.asUintN(32, BigInt(n))); }
function high(n) { return Number(BigInt.asUintN(32, BigInt(n) >> 32n)); }

function malloc(m, bytes) {
  const at = m._malloc(Math.max(1, bytes));
  if (!at) throw new PcxError(-2, m.UTF8ToString(m._pcx_error_message(-2)));
  return at;
}

function bytesOf(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw new TypeError('pcx: expected an ArrayBuffer or a typed array of the file\'s bytes');
}

function readInfo(m, at) {
  const view = new DataView(m.HEAPU8.buffer, at, INFO_BYTES);
  const i32 = (o) => view.getInt32(o, true);
  const u32 = (o) => view.getUint32(o, true);
  const colours = u32(48);
  const damageBits = u32(828);
  const damage = DAMAGE.filter(([bit]) => damageBits & bit).map(([, name, text]) => ({ name, text }));
  return {
    number: i32(0),
    width: i32(4),
    height: i32(8),
    depth: i32(12),
    planeBits: i32(16),
    planes: i32(20),
    planeLineBytes: i32(24),
    version: i32(28),
    encoding: i32(32),
    dpi: { x: i32(36), y: i32(40) },
    paletteKind: PALETTES[i32(44)] ?? 'none',
    palette: colours ? m.HEAPU8.slice(at + 52, at + 52 + 3 * colours) : null,
    start: u32(820),
    end: u32(824),
    damageBits,
    damage,
    shortRow: damageBits & 0x1 ? i32(832) : 0,
  };
}

class PcxPage {
  #file;
  constructor(file, info) {
    this.#file = file;
    Object.assign(this, info);
    Object.freeze(this);
  }

  /** The page as RGBA rows, top row first: { width, height, data } for ImageData. */
  decode() {
    return this.#file.decode(this.number);
  }
}

class PcxFile {
  #reader;
  #data;
  #pages;
  #all = null;
  constructor(reader, data, count) {
    this.#reader = reader;
    this.#data = data;
    this.#pages = new Array(count).fill(null);
  }

  get pageCount() { return this.#pages.length; }
  get closed() { return this.#reader === 0; }

  #open() {
    if (this.#reader === 0) throw new Error('pcx: the file is closed');
    return module();
  }

  /** One page's facts (1-based), found on first asking: the library reads
   *  the page's data once for them. */
  page(number) {
    if (!Number.isInteger(number) || number < 1 || number > this.#pages.length) {
      throw new RangeError(`pcx: no page ${number} in a file of ${this.#pages.length}`);
    }
    if (this.#pages[number - 1] === null) {
      const m = this.#open();
      const infoAt = malloc(m, INFO_BYTES);
      try {
        check(m, m._pcx_describe(this.#reader, number, infoAt), this.#reader);
        this.#pages[number - 1] = new PcxPage(this, readInfo(m, infoAt));
      } finally {
        m._free(infoAt);
      }
    }
    return this.#pages[number - 1];
  }

  /** Every page's facts. */
  get pages() {
    if (this.#all === null) this.#all = Object.freeze(this.#pages.map((_, i) => this.page(i + 1)));
    return this.#all;
  }

  /** A page's pixels (1-based) without its facts: { width, height, data } of RGBA. */
  decode(number) {
    const m = this.#open();
    const sizeAt = malloc(m, 8);
    try {
      // The size asked first passes the page through the library's limits
      // and plausibility check before anything is allocated here.
      check(m, m._pcx_decoded_size(this.#reader, number, FORMAT_RGBA8, sizeAt), this.#reader);
      const view = new DataView(m.HEAPU8.buffer, sizeAt, 8);
      const size = view.getUint32(0, true) + view.getUint32(4, true) * 2 ** 32;
      // Rows go straight into the pixels handed out, one row of the
      // module's memory at a time; rows a short page never gives stay blank.
      const data = new Uint8ClampedArray(size);
      rowTarget = data;
      rowBytes = 0;
      let status;
      try {
        status = m._pcx_decode_rows(this.#reader, number, FORMAT_RGBA8, rowCallback, 0);
      } finally {
        rowTarget = null;
      }
      if (status !== OK && status !== ERR_SHORT_PAGE) throw fail(m, status, this.#reader);
      if (rowBytes === 0) {
        const { width, height } = this.page(number);
        return { width, height, data };
      }
      return { width: rowBytes / 4, height: size / rowBytes, data };
    } finally {
      m._free(sizeAt);
    }
  }

  /** Frees what the module holds for this file; its pages decode no more. */
  close() {
    if (this.#reader === 0) return;
    const m = module();
    m._pcx_reader_free(this.#reader);
    m._free(this.#data);
    this.#reader = 0;
    this.#data = 0;
  }
}

/**
 * Opens a PCX or DCX file from its bytes: its page count at once, each
 * page's facts when first asked for (file.page(n), file.pages).
 * limits: { maxPixels, maxBytes } for one page (the library's by default).
 */
export function open(input, { maxPixels = 0, maxBytes = 0 } = {}) {
  const m = module();
  const bytes = bytesOf(input);
  const reader = m._pcx_reader_new();
  if (!reader) throw new PcxError(-2, m.UTF8ToString(m._pcx_error_message(-2)));
  let data = 0;
  let infoAt = 0;
  try {
    check(m, m._pcx_reader_set_limits(reader, low(maxPixels), high(maxPixels), low(maxBytes), high(maxBytes)));
    data = malloc(m, bytes.length);
    m.HEAPU8.set(bytes, data);
    check(m, m._pcx_reader_open_memory(reader, data, low(bytes.length), high(bytes.length)), reader);
    infoAt = malloc(m, 4);
    check(m, m._pcx_page_count(reader, infoAt), reader);
    const count = new DataView(m.HEAPU8.buffer, infoAt, 4).getInt32(0, true);
    m._free(infoAt);
    infoAt = 0;
    return new PcxFile(reader, data, count);
  } catch (error) {
    if (infoAt) m._free(infoAt);
    m._pcx_reader_free(reader);
    if (data) m._free(data);
    throw error;
  }
}

// The image as the library takes it: RGBA rows for 24 bits, or indices and
// the image's own colours for 1, 4 and 8 bits (more colours than the depth
// holds are refused, never changed).
function prepare(image, depth) {
  const { width, height } = image;
  const rgba = bytesOf(image.data);
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0 || rgba.length < width * height * 4) {
    throw new TypeError('pcx: expected { width, height, data } with width x height RGBA pixels');
  }
  if (depth === 24) return { format: FORMAT_RGBA8, pixels: rgba.subarray(0, width * height * 4), palette: null, colours: 0 };
  if (depth !== 1 && depth !== 4 && depth !== 8) throw new RangeError('pcx: depth must be 1, 4, 8 or 24');
  const most = 1 << depth;
  const indexOf = new Map();
  const palette = new Uint8Array(3 * most);
  const pixels = new Uint8Array(width * height);
  for (let p = 0, q = 0; p < pixels.length; ++p, q += 4) {
    const key = (rgba[q] << 16) | (rgba[q + 1] << 8) | rgba[q + 2];
    let index = indexOf.get(key);
    if (index === undefined) {
      index = indexOf.size;
      if (index >= most) throw new RangeError(`pcx: the image has more than ${most} colours for ${depth} bits`);
      indexOf.set(key, index);
      palette.set([rgba[q], rgba[q + 1], rgba[q + 2]], 3 * index);
    }
    pixels[p] = index;
  }
  return { format: FORMAT_INDEX8, pixels, palette, colours: Math.max(indexOf.size, depth === 1 ? 2 : 1) };
}

function withImage(m, image, options, write) {
  const depth = options.depth ?? 24;
  const { format, pixels, palette, colours } = prepare(image, depth);
  const at = malloc(m, IMAGE_BYTES + pixels.length + (palette ? palette.length : 0));
  try {
    m.HEAPU8.fill(0, at, at + IMAGE_BYTES);
    const pixelsAt = at + IMAGE_BYTES;
    m.HEAPU8.set(pixels, pixelsAt);
    const paletteAt = palette ? pixelsAt + pixels.length : 0;
    if (palette) m.HEAPU8.set(palette, paletteAt);
    const view = new DataView(m.HEAPU8.buffer, at, IMAGE_BYTES);
    view.setInt32(0, image.width, true);
    view.setInt32(4, image.height, true);
    view.setInt32(8, format, true);
    view.setUint32(12, pixelsAt, true);
    view.setUint32(24, paletteAt, true);
    view.setUint32(28, colours, true);
    view.setInt32(32, depth === 24 ? 0 : depth, true);
    view.setInt32(36, options.dpi?.x ?? options.dpi ?? 0, true);
    view.setInt32(40, options.dpi?.y ?? options.dpi ?? 0, true);
    write(at);
  } finally {
    m._free(at);
  }
}

let serial = 0;

function viaFile(m, write) {
  const path = `/out/${++serial}`;
  const pathAt = malloc(m, path.length + 1);
  m.HEAPU8.set(new TextEncoder().encode(path + '\0'), pathAt);
  try {
    write(pathAt);
    return m.FS.readFile(path);
  } finally {
    m._free(pathAt);
    try { m.FS.unlink(path); } catch { /* never made */ }
  }
}

/**
 * Writes one page as a PCX file: image is { width, height, data } of RGBA
 * (an ImageData does); options.depth 24 (default), or 1, 4 or 8 for images
 * of at most 2, 16 or 256 colours; options.dpi a number or { x, y }.
 */
export function encodePcx(image, options = {}) {
  const m = module();
  return viaFile(m, (pathAt) => {
    withImage(m, image, options, (imageAt) => check(m, m._pcx_write_file(pathAt, imageAt)));
  });
}

/** Writes the pages as a DCX file: each an image, or { image, depth, dpi }. */
export function encodeDcx(pages) {
  const m = module();
  if (!pages || pages.length === 0) throw new RangeError('pcx: a DCX file needs at least one page');
  return viaFile(m, (pathAt) => {
    for (const page of pages) {
      const image = page.image ?? page;
      const options = page.image ? page : {};
      withImage(m, image, options, (imageAt) => check(m, m._pcx_append_page(pathAt, imageAt, 0)));
    }
  });
}

/** The bytes of memory the module holds (it grows for large pages and never shrinks). */
export function memoryBytes() {
  return module().HEAPU8.length;
}

/** The library's version, such as "1.0.0". */
export function version() {
  const v = module()._pcx_version();
  return `${Math.floor(v / 10000)}.${Math.floor(v / 100) % 100}.${v % 100}`;
}
