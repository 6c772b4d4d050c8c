// Types of pcx-web (index.js).

/** A failure of the library; the message is the library's own sentence. */
export declare class PcxError extends Error {
  readonly name: 'PcxError';
  /** The library's status: a negative PCX_ERR_* number. */
  readonly status: number;
  /** The status by name: 'not-pcx', 'limit', 'implausible', 'no-pixels', ... */
  readonly code: string;
  /** The filter's own failure code for code 'filter', else 0. */
  readonly filterStatus: number;
}

export interface Damage {
  /** 'short-data', 'no-palette', 'unknown-layout', 'short-lines', 'no-pixels',
   *  'implausible', 'entry-past-end', 'entry-in-directory', 'entry-repeated', 'header' */
  readonly name: string;
  /** A sentence for people. */
  readonly text: string;
}

export interface Rgba {
  readonly width: number;
  readonly height: number;
  /** width x height pixels of red, green, blue, alpha (255), top row first. */
  readonly data: Uint8ClampedArray;
}

export interface PcxPage {
  /** 1-based. */
  readonly number: number;
  /** Pixels; 0 or less on a damaged page. */
  readonly width: number;
  readonly height: number;
  /** Bits a pixel as decoded: 1, 4, 8 or 24. */
  readonly depth: number;
  readonly planeBits: number;
  readonly planes: number;
  readonly planeLineBytes: number;
  readonly version: number;
  readonly encoding: number;
  readonly dpi: { readonly x: number; readonly y: number };
  readonly paletteKind: 'none' | 'header' | 'fixed-eight' | 'extended' | 'grey-ramp';
  /** Red, green, blue of each colour in use; null for 24-bit pages. */
  readonly palette: Uint8Array | null;
  /** The page's bytes in the file. */
  readonly start: number;
  readonly end: number;
  readonly damageBits: number;
  /** Empty for a sound page. */
  readonly damage: readonly Damage[];
  /** With 'short-data': the 1-based first row the data cannot fill. */
  readonly shortRow: number;
  /** Decodes the page; throws PcxError for a page the library refuses. A
   *  page whose data ends early gives its rows, the rest blank (see damage). */
  decode(): Rgba;
}

export interface PcxFile {
  readonly pageCount: number;
  /** One page's facts (1-based), found on first asking: the library reads
   *  the page's data once for them. */
  page(number: number): PcxPage;
  /** Every page's facts. */
  readonly pages: readonly PcxPage[];
  /** A page's pixels (1-based) without asking for its facts. */
  decode(number: number): Rgba;
  readonly closed: boolean;
  /** Frees the module's copy of the file; its pages decode no more. */
  close(): void;
}

export interface Limits {
  /** The most pixels of one page (0: the library's default, 2^28). */
  maxPixels?: number;
  /** The most bytes allocated for one page (0: the library's default, 2^30). */
  maxBytes?: number;
}

/** Anything with RGBA pixels: an ImageData does. */
export interface RgbaImage {
  readonly width: number;
  readonly height: number;
  readonly data: Uint8ClampedArray | Uint8Array;
}

export interface EncodeOptions {
  /** 24 (default), or 1, 4 or 8 for images of at most 2, 16 or 256 colours. */
  depth?: 1 | 4 | 8 | 24;
  /** Dots per inch, one number for both or each (0 or missing: 72). */
  dpi?: number | { x: number; y: number };
}

export interface DcxPage extends EncodeOptions {
  image: RgbaImage;
}

/** Loads the module; the wasm's bytes or a compiled module, or none to read
 *  pcx-wasm.wasm beside index.js. Every other function needs it done. */
export declare function init(wasm?: BufferSource | WebAssembly.Module): Promise<unknown>;
export declare function open(bytes: BufferSource, limits?: Limits): PcxFile;
export declare function encodePcx(image: RgbaImage, options?: EncodeOptions): Uint8Array;
export declare function encodeDcx(pages: ReadonlyArray<RgbaImage | DcxPage>): Uint8Array;
/** The library's version, such as "1.0.0". */
export declare function version(): string;
/** The bytes of memory the module holds (it grows for large pages and never shrinks). */
export declare function memoryBytes(): number;
