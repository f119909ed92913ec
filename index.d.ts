// Type declarations for gifsmith: write and read GIF images, still or animated, in memory.
//
// How errors look. Every failure is a thrown plain `Error` (never a TypeError or RangeError)
// whose `message` is the reason and whose `code` is a status name (see `Status`). The one error
// without a `code` is that of `new Frame()`.
//
// No argument is coerced. Every member converts its arguments left to right and the first
// refusal ends the call before anything changes:
// - an integer argument that is not a number: code "NumberExpected", message beginning
//   "Failed to convert napi value {Type}" ({Type} is "String", "Undefined", "Null", "Object", ...);
//   fractions are cut toward zero, NaN and the infinities read as 0, and 32-bit readings keep the
//   low 32 bits (so -1 given where an unsigned number is expected reads as 4294967295);
// - an unsigned 8-bit argument above 255: code "GenericFailure", "Failed to convert u32 to u8";
// - an unsigned 16-bit argument above 65535 (or negative): code "GenericFailure",
//   "Failed to convert u32 to u16";
// - a signed 16-bit argument outside -32768 to 32767: code "GenericFailure",
//   "Failed to convert i32 to i16";
// - a boolean argument that is not `true` or `false`: code "BooleanExpected", message beginning
//   "Failed to convert napi value into";
// - a byte argument that is not a typed array: code "InvalidArg", "Get TypedArray info failed";
//   a typed array other than a Uint8Array (a Buffer is one): code "InvalidArg";
// - a string-array argument that is not an array: code "InvalidArg", "Given napi value is not an
//   array"; an element that is not a string: code "InvalidArg";
// - an enumeration argument that names no member: code "InvalidArg",
//   "value `{number}` does not match any variant of enum `{Enumeration}`";
// - a method called on a receiver of the wrong class: code "InvalidArg",
//   "Failed to unwrap exclusive reference of `{Class}` type from napi value";
// - a setter's function called with no argument at all: code "InvalidArg",
//   "1 arguments required by received 0.".
// For optional parameters `undefined`, `null` and a missing argument all mean "absent".
//
// Byte arguments are read in place for the length of the call and copied where they are kept;
// every `Buffer` returned is a fresh one that shares memory with nothing else.

/// <reference types="node" />

/**
 * The `code` of an error thrown by the module: the name of the status of the failure. The
 * module's own checks use "InvalidArg"; texts of the GIF codec, parse failures and integers that
 * do not fit use "GenericFailure"; values of the wrong JavaScript type carry the status of the
 * Node-API call that read them ("NumberExpected", "BooleanExpected", ...).
 */
export type Status =
  | 'Ok'
  | 'InvalidArg'
  | 'ObjectExpected'
  | 'StringExpected'
  | 'NameExpected'
  | 'FunctionExpected'
  | 'NumberExpected'
  | 'BooleanExpected'
  | 'ArrayExpected'
  | 'GenericFailure'
  | 'PendingException'
  | 'Cancelled'
  | 'EscapeCalledTwice'
  | 'HandleScopeMismatch'
  | 'CallbackScopeMismatch'
  | 'QueueFull'
  | 'Closing'
  | 'BigintExpected'
  | 'DateExpected'
  | 'ArrayBufferExpected'
  | 'DetachableArraybufferExpected'
  | 'WouldDeadlock'
  | 'NoExternalBuffersAllowed'
  | 'Unknown';

/** The shape of every error the module throws (except that of `new Frame()`, which has no `code`). */
export interface GifsmithError extends Error {
  code: Status;
}

/**
 * What went wrong in a failed read, one name per reason text of the decoder:
 * "MalformedHeader" ("malformed GIF header"), "UnexpectedEof" ("unexpected end of file"),
 * "UnknownBlock" ("unknown block type encountered"), "ControlExtensionLength" ("control
 * extension has wrong length"), "MemoryLimit" ("memory limit reached"), "FrameOutOfBounds"
 * ("frame descriptor is out-of-bounds"), "NoColorTable" ("no color table available for current
 * frame"), "InvalidMinCodeSize" ("invalid minimal code size"), "TooLarge" ("image is too
 * large"), "InvalidLzwCode" ("invalid code in LZW stream"), "NoEndCode" ("no end code in lzw
 * stream"), "ImageTruncated" ("image truncated"), "OutOfMemory" ("out of memory").
 */
export type DecodeFaultReason =
  | 'MalformedHeader'
  | 'UnexpectedEof'
  | 'UnknownBlock'
  | 'ControlExtensionLength'
  | 'MemoryLimit'
  | 'FrameOutOfBounds'
  | 'NoColorTable'
  | 'InvalidMinCodeSize'
  | 'TooLarge'
  | 'InvalidLzwCode'
  | 'NoEndCode'
  | 'ImageTruncated'
  | 'OutOfMemory';

/**
 * The errors of decoding: those that `new Decoder`, `DecodeOptions.readInfo`, `readNextFrame`,
 * `nextFrameInfo` and `palette` throw with the prefixed reason texts carry, besides `message`
 * and `code` ("GenericFailure"), a `reason` naming the fault, which stays the same whatever
 * the wording of the message. Refused arguments of those members have no `reason`.
 */
export interface DecodeError extends GifsmithError {
  code: 'GenericFailure';
  reason: DecodeFaultReason;
}

// ---------------------------------------------------------------------------------------------
// Colour conversion functions
// ---------------------------------------------------------------------------------------------

/**
 * Turns RGBA bytes (red, green, blue, alpha; 4 bytes per colour) into one upper-case hex string
 * per colour: "#RRGGBB" when the alpha is 255 and `forceAlpha` is not true, "#RRGGBBAA"
 * otherwise. With `shorthand` true a string whose every pair holds two equal digits is shortened
 * ("#FF0000" becomes "#F00", "#11223344" becomes "#1234").
 *
 * @param rgba 4 bytes per colour; an empty array gives an empty result.
 * @param forceAlpha always write the alpha pair; absent means false.
 * @param shorthand shorten where possible; absent means false.
 * @throws {GifsmithError} code "InvalidArg", "RGBA length must be a multiple of 4".
 */
export declare function rgbaToHex(rgba: Uint8Array, forceAlpha?: boolean | null, shorthand?: boolean | null): string[];

/**
 * Turns RGB bytes (3 bytes per colour) into one "#RRGGBB" string per colour, or "#RGB" where
 * `shorthand` is true and every pair holds two equal digits.
 *
 * @param rgb 3 bytes per colour.
 * @param shorthand shorten where possible; absent means false.
 * @throws {GifsmithError} code "InvalidArg", "RGB length must be a multiple of 3".
 */
export declare function rgbToHex(rgb: Uint8Array, shorthand?: boolean | null): string[];

/**
 * Reads hex colour strings into RGBA bytes, 4 per string. Any number of leading "#" is allowed
 * (none too); the body is 3 ("abc", alpha FF), 4 ("abcd"), 6 ("aabbcc", alpha FF) or 8
 * ("aabbccdd") hex digits of either case. The first bad string ends the call.
 *
 * @param hexes the colours, in order; an empty array gives an empty Buffer.
 * @returns a new Buffer of 4 bytes per string.
 * @throws {GifsmithError} code "InvalidArg", "Invalid hex: {body}" for a body of another length
 *   ({body} is the string without its leading "#").
 * @throws {GifsmithError} code "GenericFailure", "Failed to parse hex to RGBA: invalid digit found in string".
 */
export declare function hexToRgba(hexes: readonly string[]): Buffer;

/**
 * Reads hex colour strings into RGB bytes, 3 per string. The body is 3 ("abc") or 6 ("aabbcc")
 * hex digits after any number of leading "#".
 *
 * @param hexes the colours, in order.
 * @returns a new Buffer of 3 bytes per string.
 * @throws {GifsmithError} code "InvalidArg", "Invalid hex: {body}" for a body of another length.
 * @throws {GifsmithError} code "GenericFailure", "Failed to convert hex to rgba: invalid digit found in string".
 */
export declare function hexToRgb(hexes: readonly string[]): Buffer;

/**
 * Expands palette indices into RGBA bytes. Each pixel takes red, green and blue of its palette
 * entry; its alpha is 0 when its index equals `transparent` and 255 otherwise (every pixel is
 * opaque when `transparent` is absent).
 *
 * @param indexed one palette index per pixel.
 * @param palette red, green, blue bytes, 3 per colour (a trailing partial colour is ignored).
 * @param transparent palette index drawn transparent, 0 to 255; null or absent means none.
 * @returns a new Buffer of 4 bytes per pixel.
 * @throws {GifsmithError} code "InvalidArg", "Index {i} at pixel {p} is outside the palette of
 *   {n} colours" when an index has no whole palette entry; nothing is read past the palette.
 * @throws {GifsmithError} code "GenericFailure", "Failed to convert u32 to u8" for `transparent` above 255.
 */
export declare function indexedToRgba(indexed: Uint8Array, palette: Uint8Array, transparent?: number | null): Buffer;

/**
 * Expands palette indices into one hex string per pixel, with the alpha rule of
 * `indexedToRgba` and the string rules of `rgbaToHex` (an alpha pair is written for
 * transparent pixels, or for all when `forceAlpha` is true).
 *
 * @param indexed one palette index per pixel.
 * @param palette red, green, blue bytes, 3 per colour.
 * @param transparent palette index drawn transparent, 0 to 255; null or absent means none.
 * @param forceAlpha always write the alpha pair; absent means false.
 * @param shorthand shorten where possible; absent means false.
 * @throws {GifsmithError} code "InvalidArg", "Index {i} at pixel {p} is outside the palette of {n} colours".
 * @throws {GifsmithError} code "GenericFailure", "Failed to convert u32 to u8" for `transparent` above 255.
 */
export declare function indexedToHex(
  indexed: Uint8Array,
  palette: Uint8Array,
  transparent?: number | null,
  forceAlpha?: boolean | null,
  shorthand?: boolean | null
): string[];

// ---------------------------------------------------------------------------------------------
// Enumerations: plain objects of numbers. Only the numbers cross into the module.
// ---------------------------------------------------------------------------------------------

/** Pixel layout that a decoder produces (`DecodeOptions.setColorOutput`). */
export declare const ColorOutput: {
  /** 4 bytes per pixel: red, green, blue, alpha (0 for the transparent index, else 255). */
  readonly Rgba: 0;
  /** 1 byte per pixel: the palette index. The default. */
  readonly IndexedPixels: 1;
};
/** A member of `ColorOutput`: 0 (`Rgba`) or 1 (`IndexedPixels`). */
export type ColorOutput = (typeof ColorOutput)[keyof typeof ColorOutput];

/** What a viewer does with a frame's area once the frame's delay has passed, before the next frame. */
export declare const DisposalMethod: {
  /** 0: unspecified; viewers treat it like `Keep`. */
  readonly Any: 0;
  /** 1: leave the frame in place; the next frame is drawn over it. The default of new frames. */
  readonly Keep: 1;
  /** 2: clear the frame's rectangle (to transparent in browsers). */
  readonly Background: 2;
  /** 3: restore what was under the frame before it was drawn. */
  readonly Previous: 3;
};
/** A member of `DisposalMethod`: 0 (`Any`), 1 (`Keep`), 2 (`Background`) or 3 (`Previous`). */
export type DisposalMethod = (typeof DisposalMethod)[keyof typeof DisposalMethod];

// ---------------------------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------------------------

/**
 * One image with its placement, timing, disposal, transparency, optional local palette and
 * pixels. A frame keeps its pixels in the form it was made from (RGBA, RGB or palette indices);
 * RGBA and RGB pixels are reduced to at most 256 colours only when the frame is encoded, every
 * time it is encoded, and the frame itself never changes by encoding.
 *
 * There is no constructor: make frames with the static factories, or read them from a
 * `Decoder`. `new Frame()` throws an Error with the message
 * "Class contains no `constructor`, can not new it!" and no `code`.
 *
 * Setters convert the value or throw, keeping the old value; no setter checks one field against
 * another, so changing `width`, `height` or the buffer can leave a frame that `Encoder.addFrame`
 * refuses.
 */
export declare class Frame {
  private constructor();

  /**
   * A frame from RGBA pixels (red, green, blue, alpha; 4 bytes per pixel, rows top to bottom, no
   * padding). At encoding, alpha 0 makes a pixel transparent and every other alpha (1 to 255)
   * counts as opaque; up to 256 distinct colours are written exactly, more are reduced with
   * NeuQuant at the frame's speed.
   *
   * @param width pixels, 0 to 65535.
   * @param height pixels, 0 to 65535.
   * @param pixels exactly width × height × 4 bytes; copied.
   * @param speed NeuQuant sample factor used when the frame has more than 256 colours, 1 (best,
   *   slowest) to 30 (fastest); null or absent means 10.
   * @throws {GifsmithError} code "InvalidArg", "Speed needs to be in the range 1-30" (checked before the size).
   * @throws {GifsmithError} code "InvalidArg", "Buffer size mismatch".
   */
  static fromRgba(width: number, height: number, pixels: Uint8Array, speed?: number | null): Frame;

  /**
   * A frame from RGB pixels (3 bytes per pixel). Such a frame is always opaque: it never gets a
   * transparent index, whatever `transparent` says.
   *
   * @param width pixels, 0 to 65535.
   * @param height pixels, 0 to 65535.
   * @param pixels exactly width × height × 3 bytes; copied.
   * @param speed NeuQuant sample factor, 1 to 30; null or absent means 10.
   * @throws {GifsmithError} code "InvalidArg", "Speed needs to be in the range 1-30".
   * @throws {GifsmithError} code "InvalidArg", "Buffer size mismatch".
   */
  static fromRgb(width: number, height: number, pixels: Uint8Array, speed?: number | null): Frame;

  /**
   * A frame from palette indices, written as they are (no colour reduction). Nothing relates
   * indices, palette and transparent index to one another here.
   *
   * @param width pixels, 0 to 65535.
   * @param height pixels, 0 to 65535.
   * @param pixels exactly width × height bytes, one palette index each; copied.
   * @param palette local colour table, red, green, blue bytes (3 per colour, at most 256 colours
   *   to be writable); null or absent means the frame uses the encoder's global palette.
   * @param transparent palette index drawn transparent, 0 to 255; null or absent means none.
   * @throws {GifsmithError} code "InvalidArg", "Buffer size mismatch".
   */
  static fromIndexedPixels(
    width: number,
    height: number,
    pixels: Uint8Array,
    palette?: Uint8Array | null,
    transparent?: number | null
  ): Frame;

  /**
   * A frame from one hex colour string per pixel, read as `hexToRgba` reads them; the result is
   * an RGBA frame.
   *
   * @param width pixels, 0 to 65535.
   * @param height pixels, 0 to 65535.
   * @param colors exactly width × height strings.
   * @param speed NeuQuant sample factor, 1 to 30; null or absent means 10.
   * @throws {GifsmithError} code "InvalidArg", "Speed needs to be in the range 1-30".
   * @throws {GifsmithError} the errors of `hexToRgba` for the first bad string.
   * @throws {GifsmithError} code "InvalidArg", "Buffer size mismatch" when the count is wrong.
   */
  static fromHex(width: number, height: number, colors: readonly string[], speed?: number | null): Frame;

  /**
   * A copy of the pixels in the frame's own layout (4, 3 or 1 bytes per pixel). Writing into it
   * does not change the frame. Empty for frames from `Decoder.nextFrameInfo`; the compressed
   * image data when the decoder skips frame decoding.
   */
  readonly buffer: Buffer;

  /** A copy of the local palette (red, green, blue bytes), or null when the frame has none. */
  readonly palette: Buffer | null;

  /**
   * Replaces the pixels with a copy of `buffer`. The length is not checked here (width, height
   * and the pixel layout stay as they are); a length that does not fit is refused when encoding.
   */
  setBuffer(buffer: Uint8Array): void;

  /**
   * Replaces the local palette with a copy of `palette` (any length; an empty array sets an
   * empty palette), or removes it when `palette` is null or absent. Only an indexed frame is
   * written with it; RGBA and RGB frames are written with the palette computed for their pixels.
   */
  setPalette(palette?: Uint8Array | null): void;

  /**
   * Time the frame is shown, in hundredths of a second, 0 to 65535. New frames: 1. Decoded
   * frames: the graphic control extension's value, 0 without one.
   * Setting: "Failed to convert u32 to u16" (code "GenericFailure") above 65535.
   */
  delay: number;

  /**
   * What happens to the frame's area before the next frame is drawn. New frames: `Keep`.
   * Decoded frames: the stream's value (4 to 7 read as `Any`; `Keep` without a graphic control
   * extension). Setting a number that names no member throws code "InvalidArg",
   * "value `{number}` does not match any variant of enum `DisposalMethod`".
   */
  dispose: DisposalMethod;

  /**
   * Palette index drawn transparent, 0 to 255, or null for none; assigning null or undefined
   * clears it. Written only for indexed frames: an RGBA frame's transparent index is the one its
   * colour reduction finds for the alpha-0 pixels, and an RGB frame has none.
   * Setting: "Failed to convert u32 to u8" (code "GenericFailure") above 255.
   */
  transparent: number | null;

  /** The user input flag of the graphic control extension. New frames: false. */
  needsUserInput: boolean;

  /** Row of the frame's top edge on the logical screen, in pixels, 0 to 65535. New frames: 0. */
  top: number;

  /** Column of the frame's left edge on the logical screen, in pixels, 0 to 65535. New frames: 0. */
  left: number;

  /** Width in pixels, 0 to 65535. Must equal the encoder's width to be added. */
  width: number;

  /** Height in pixels, 0 to 65535. Must equal the encoder's height to be added. */
  height: number;

  /**
   * Whether the frame is marked as interlaced. Read from the stream by `nextFrameInfo`; false for
   * `readNextFrame` (its pixels are in display order). Encoded frames are never interlaced.
   */
  interlaced: boolean;

  /**
   * Frees the frame's native memory at once, for `using` declarations and explicit clean-up in
   * loops (its pixels and palette; a Buffer read from `buffer` earlier stays valid). Any later use of this object throws a GifsmithError with code "InvalidArg" and
   * message "This Frame was disposed and can no longer be used"; disposing again does nothing.
   */
  [Symbol.dispose](): void;
}

// ---------------------------------------------------------------------------------------------
// NeuQuant
// ---------------------------------------------------------------------------------------------

/**
 * The NeuQuant neural-network colour quantiser in its four-channel (red, green, blue, alpha)
 * form, trained once when constructed. The colour map is sorted ascending by green.
 */
export declare class NeuQuant {
  /**
   * Trains a quantiser on RGBA pixels.
   *
   * @param sampleFactor 1 learns from every pixel; n learns from about one pixel in n (faster,
   *   coarser). At least 1.
   * @param colors number of colour map entries, 1 to 65536.
   * @param pixels RGBA bytes; bytes beyond the last whole group of 4 are ignored; read, not kept.
   * @throws {GifsmithError} code "InvalidArg", "Sample factor must be at least 1, got {n}".
   * @throws {GifsmithError} code "InvalidArg", "Colour count must be in the range 1-65536, got {n}".
   */
  constructor(sampleFactor: number, colors: number, pixels: Uint8Array);

  /** The colour map as red, green, blue bytes, 3 × colour count bytes, in map order. */
  colorMapRgb(): Buffer;

  /** The colour map as red, green, blue, alpha bytes, 4 × colour count bytes, in map order. */
  colorMapRgba(): Buffer;

  /**
   * Index of the map entry that the NeuQuant search chooses for a pixel (the nearest entry the
   * search walking out from the pixel's green value finds).
   *
   * @param pixel exactly 4 bytes: red, green, blue, alpha.
   * @throws {GifsmithError} code "InvalidArg", "A pixel must be exactly 4 bytes (red, green, blue, alpha), got {n}".
   */
  indexOf(pixel: Uint8Array): number;

  /**
   * The colour of map entry `index` as 4 bytes (red, green, blue, alpha), or null when `index`
   * is not below the colour count.
   */
  lookup(index: number): Buffer | null;

  /**
   * Replaces the 4 bytes of `pixel` in place with the colour of the entry `indexOf` chooses.
   *
   * @param pixel exactly 4 bytes: red, green, blue, alpha; written into.
   * @throws {GifsmithError} code "InvalidArg", "A pixel must be exactly 4 bytes (red, green, blue, alpha), got {n}".
   */
  mapPixel(pixel: Uint8Array): void;

  /**
   * Frees the quantiser's native memory at once, for `using` declarations and explicit clean-up in
   * loops. Any later use of this object throws a GifsmithError with code "InvalidArg" and
   * message "This NeuQuant was disposed and can no longer be used"; disposing again does nothing.
   */
  [Symbol.dispose](): void;
}

// ---------------------------------------------------------------------------------------------
// Encoder
// ---------------------------------------------------------------------------------------------

/**
 * Builds one GIF89a stream in memory. The constructor writes the header, the logical screen
 * descriptor and the global colour table at once; `setRepeat` and `addFrame` append; `getBuffer`
 * returns a copy with the trailer added and leaves the encoder open for more.
 */
export declare class Encoder {
  /**
   * @param width logical screen width in pixels, 0 to 65535.
   * @param height logical screen height in pixels, 0 to 65535.
   * @param palette global colour table, red, green, blue bytes (3 per colour, at most 256 colours;
   *   769 or 770 bytes are taken as 256 colours). Null or absent: no global palette (the stream
   *   then carries a table of two black entries, and every frame needs a palette of its own).
   * @throws {GifsmithError} code "GenericFailure", "Failed to create a GIF Encoder: the image has
   *   too many colors" for a palette of 771 bytes or more.
   */
  constructor(width: number, height: number, palette?: Uint8Array | null);

  /** A copy of exactly the palette bytes given to the constructor, or null when none was given. */
  readonly palette: Buffer | null;

  /** Logical screen width in pixels, as given to the constructor. */
  readonly width: number;

  /** Logical screen height in pixels, as given to the constructor. */
  readonly height: number;

  /**
   * Appends the looping (NETSCAPE2.0) extension at the current end of the stream: a negative
   * value loops forever, 0 appends nothing (the animation plays once), 1 to 32767 is the loop
   * count written. Call it once, before the first frame. Each call appends another extension.
   *
   * @param repeat -32768 to 32767.
   * @throws {GifsmithError} code "GenericFailure", "Failed to convert i32 to i16" outside that range.
   */
  setRepeat(repeat: number): void;

  /**
   * Converts a copy of the frame to palette indices and appends it (graphic control extension,
   * image descriptor, local colour table when the frame has a palette, LZW data). A refused call
   * leaves the stream exactly as it was; the frame is never changed.
   *
   * @param frame a Frame of the encoder's size (its `top` and `left` are not checked).
   * @throws {GifsmithError} code "InvalidArg", "Failed to recover `Frame` type from napi value" for anything but a Frame.
   * @throws {GifsmithError} code "GenericFailure", "Frame dimensions {fw}x{fh} do not match encoder dimensions {w}x{h}".
   * @throws {GifsmithError} code "InvalidArg", "Frame buffer holds {n} bytes but a {w}x{h} {RGBA|RGB|indexed}
   *   frame needs {m}" when the buffer no longer fits the frame's size.
   * @throws {GifsmithError} code "GenericFailure", "Failed to write a frame: the image has too many colors"
   *   for a frame palette of more than 770 bytes.
   * @throws {GifsmithError} code "GenericFailure", "Failed to write a frame: the GIF format requires a
   *   color palette but none was given" for an indexed frame without palette on an encoder without one.
   */
  addFrame(frame: Frame): void;

  /**
   * A new Buffer holding the stream written so far followed by the trailer byte 0x3B. The encoder
   * is not changed; later frames appear in later results.
   */
  getBuffer(): Buffer;

  /**
   * Frees the encoder's native memory at once, for `using` declarations and explicit clean-up in
   * loops (the stream written so far). Any later use of this object throws a GifsmithError with code "InvalidArg" and
   * message "This Encoder was disposed and can no longer be used"; disposing again does nothing.
   */
  [Symbol.dispose](): void;
}

// ---------------------------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------------------------

/**
 * Settings for reading a GIF stream; `readInfo` opens a `Decoder` with a copy of them. Every
 * setter returns undefined (no chaining). Changing the settings later does not affect decoders
 * already opened.
 */
export declare class DecodeOptions {
  /** Settings with their defaults: memory limit 50,000,000 bytes, indexed output, every flag off. */
  constructor();

  /**
   * Chooses the pixels that decoded frames hold: `ColorOutput.Rgba` (4 bytes per pixel, alpha 0
   * for the transparent index and for indices beyond the palette) or `ColorOutput.IndexedPixels`
   * (1 byte per pixel, the default).
   *
   * @throws {GifsmithError} code "InvalidArg", "value `{number}` does not match any variant of enum `ColorOutput`".
   */
  setColorOutput(output: ColorOutput): void;

  /**
   * Upper bound, in bytes, for the pixel buffer of one decoded frame (width × height × 4 for RGBA
   * output, × 1 for indexed; a size equal to the limit passes) and for the collected data of one
   * extension block. A negative value removes the limit. Default 50,000,000.
   *
   * @param limit bytes, read as a signed 64-bit integer (fractions cut toward zero).
   * @throws {GifsmithError} code "InvalidArg", "Limit must be a positive non-zero integer" for a value
   *   that reads as 0 (also 0.5, NaN, Infinity); the previous limit stays.
   */
  setMemoryLimit(limit: number): void;

  /**
   * When true, a frame that reaches outside the logical screen is refused with the reason
   * "frame descriptor is out-of-bounds". Default false: frames are returned as they are.
   */
  checkFrameConsistency(check: boolean): void;

  /**
   * When true, image data whose LZW stream ends without the end-of-information code is refused
   * with the reason "no end code in lzw stream" (skipped frames are checked too). Default false.
   */
  checkLzwEndCode(check: boolean): void;

  /**
   * When true, top-level blocks with an unknown introducer byte are skipped instead of refused
   * with "unknown block type encountered". Unknown extension labels are refused either way.
   * Default false.
   */
  allowUnknownBlocks(allow: boolean): void;

  /**
   * When true, `readNextFrame` does not decode pixels: each frame's `buffer` holds its
   * compressed image data (the LZW minimum code size byte followed by the joined sub-block
   * bytes), with every other field read as usual; the memory limit applies to those bytes.
   * Default false.
   */
  skipFrameDecoding(skip: boolean): void;

  /**
   * Copies `data`, reads its header part (header, logical screen descriptor, global colour table,
   * extensions up to the first image) and returns a decoder over the copy.
   *
   * @param data a GIF87a or GIF89a stream.
   * @throws {GifsmithError} code "GenericFailure", "Failed to create a GIF decoder: {reason}" with
   *   {reason} one of "malformed GIF header", "unexpected end of file", "unknown block type
   *   encountered", "control extension has wrong length", "memory limit reached", "out of memory".
   */
  readInfo(data: Uint8Array): Decoder;
}

/**
 * Reads one GIF stream forward, frame by frame. Made by `DecodeOptions.readInfo` or with `new`.
 * Frames can be read only once and only forward; after the trailer both frame methods return
 * null for good.
 *
 * Frame-reading failures throw code "GenericFailure", "Failed to get next frame info: {reason}",
 * {reason} being one of: "unexpected end of file", "unknown block type encountered", "control
 * extension has wrong length", "memory limit reached", "frame descriptor is out-of-bounds", "no
 * color table available for current frame", "invalid minimal code size", "image is too large",
 * "invalid code in LZW stream", "no end code in lzw stream", "image truncated", "out of memory".
 * A failed call leaves the decoder where the failure stopped it.
 */
export declare class Decoder {
  /**
   * @param data a GIF87a or GIF89a stream; copied, so it may be changed or dropped afterwards.
   * @param options settings; null or absent means the defaults of `new DecodeOptions()`.
   * @throws {GifsmithError} code "InvalidArg", "Failed to recover `DecodeOptions` type from napi value"
   *   for options that are not a DecodeOptions.
   * @throws {GifsmithError} code "GenericFailure", "Failed to create a GIF decoder: {reason}" (see `readInfo`).
   */
  constructor(data: Uint8Array, options?: DecodeOptions | null);

  /** Logical screen width in pixels. */
  readonly width: number;

  /** Logical screen height in pixels. */
  readonly height: number;

  /**
   * Background colour index of the screen descriptor, 0 to 255; null when a global palette exists
   * and the index is not below its number of colours.
   */
  readonly bgColor: number | null;

  /** A copy of the global palette (red, green, blue bytes), or null when the stream has none. */
  readonly globalPalette: Buffer | null;

  /**
   * The NETSCAPE2.0 loop count read before the first image: -1 loops forever (a stored count of
   * 0), 0 means the stream has no looping extension, n > 0 is the stored count. Counts of 32768
   * and above read as negative numbers (count − 65536).
   */
  readonly loops: number;

  /**
   * A copy of the current frame's local palette, else of the global palette (the global palette
   * before the first frame).
   *
   * @throws {GifsmithError} code "GenericFailure", "Failed to get the palette: no color table available for current frame".
   */
  readonly palette: Buffer;

  /** Bytes per row of the current frame's pixels (width × 4 for RGBA output, × 1 indexed); 0 before the first frame. */
  readonly lineLength: number;

  /** Bytes of the current frame's pixels (`lineLength` × height, modulo 2^32); 0 before the first frame. */
  readonly bufferSize: number;

  /**
   * The next frame's description without its pixels (`buffer` empty, `interlaced` as stored), or
   * null at the end of the stream. The frame's image data is skipped for good: a following
   * `readNextFrame` returns the frame after it.
   */
  nextFrameInfo(): Frame | null;

  /**
   * The next frame with its pixels in display order, or null at the end of the stream. The
   * frame's `palette` is its local palette only (null for frames that use the global one); with
   * RGBA output the pixels are already resolved through the palette in use. A frame of width or
   * height 0 comes back with an empty buffer.
   */
  readNextFrame(): Frame | null;

  /**
   * Decodes the next frame's pixels into `target` (from its first byte; the bytes after the
   * frame's are left as they are) and returns the frame without them, as `nextFrameInfo` does,
   * or null at the end of the stream. For callers that reuse one buffer for every frame
   * (players, thumbnailers): no memory is made per frame. With `skipFrameDecoding` the target
   * receives the compressed image data that `readNextFrame` would return. `bufferSize` then
   * reports the frame's byte count. If decoding fails, the target may hold part of the frame.
   *
   * @param target at least the next frame's bytes (its `bufferSize` once read); a frame of
   *   width or height 0 needs none.
   * @throws {GifsmithError} code "InvalidArg", "readNextFrameInto needs a Uint8Array of at least
   *   {n} bytes for the next frame, got {m}" when `target` is too small; nothing is read, the
   *   next call reads the same frame.
   * @throws {GifsmithError} code "InvalidArg", "The target's ArrayBuffer is detached:
   *   readNextFrameInto needs a Uint8Array with bytes to write into"; nothing is read.
   * @throws {GifsmithError} code "InvalidArg" for a target that is not a Uint8Array (a Buffer is
   *   one); nothing is read.
   * @throws {DecodeError} as `readNextFrame`.
   */
  readNextFrameInto(target: Uint8Array): Frame | null;

  /**
   * Frees the decoder's native memory at once, for `using` declarations and explicit clean-up in
   * loops (its copy of the input). Any later use of this object throws a GifsmithError with code "InvalidArg" and
   * message "This Decoder was disposed and can no longer be used"; disposing again does nothing.
   */
  [Symbol.dispose](): void;
}
