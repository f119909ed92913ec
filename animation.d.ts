// Type declarations for gifsmith/animation: full-screen RGBA frames to and from animated GIFs.
//
// Errors are plain `Error`s with a `code`, as the module's own: "InvalidArg" for an argument
// or option the helper refuses (the message names it, its allowed range and what was given),
// "GenericFailure" for a stream or size it cannot handle. Errors of the module's Decoder and
// Encoder reach the caller unchanged (for example "Failed to get next frame info: image
// truncated" with code "GenericFailure").

/// <reference types="node" />

import type { GifsmithError } from './index';

export type { GifsmithError };

/** One composed frame: the whole logical screen as it is shown while the frame is on screen. */
export interface ComposedFrame {
  /**
   * width × height × 4 bytes, red, green, blue, alpha, rows top to bottom. Alpha is 0 or 255;
   * every pixel of alpha 0 is 0, 0, 0, 0. A new Buffer per frame, owned by the caller, copied
   * out when first read (whenever that is, it holds the picture shown for this frame).
   */
  rgba: Buffer;
  /** Logical screen width in pixels. */
  width: number;
  /** Logical screen height in pixels. */
  height: number;
  /** How long the frame is shown, in hundredths of a second (0 when the GIF gives none). */
  delay: number;
  /** Position of the frame in the stream, from 0. */
  index: number;
}

export interface ComposeOptions {
  /**
   * Upper bound in bytes for the RGBA pixels of one decoded frame, for the canvas (screen
   * width × height × 4), and for the canvas together with the area a `Previous` frame keeps to
   * restore; a size equal to the limit passes. A negative number removes the
   * limit. Default 50,000,000, as for the module's decoder.
   */
  memoryLimit?: number;
}

/**
 * Decodes an animated GIF into full-screen RGBA frames, composed as a browser shows them: the
 * canvas starts transparent black; each frame is drawn over it skipping its transparent pixels
 * (and pixels whose index lies beyond the palette) and clipped to the screen; after it is shown,
 * `DisposalMethod.Background` clears the frame's rectangle to transparent, `Previous` restores
 * the canvas as it was before the frame, `Any` and `Keep` leave it.
 *
 * The GIF is opened (copied, header read) when this is called; each frame is decoded when the
 * iterator reaches it. A fault in a frame is thrown from the iterator after the frames before it
 * were yielded whole; no partly composed frame is ever yielded.
 *
 * @param gif the GIF87a or GIF89a bytes.
 * @throws {GifsmithError} code "InvalidArg" when `gif` is not a Uint8Array or an option is unknown or out of range.
 * @throws {GifsmithError} code "GenericFailure", "Failed to create a GIF decoder: {reason}" for a stream
 *   the decoder refuses at its start.
 * @throws {GifsmithError} code "GenericFailure" when the screen's RGBA canvas would exceed the memory limit.
 * @throws {GifsmithError} code "GenericFailure" from the iterator when the canvas and the area a
 *   `Previous` frame keeps would together exceed the memory limit.
 */
export declare function composeFrames(gif: Uint8Array, options?: ComposeOptions | null): IterableIterator<ComposedFrame>;

/** One full-screen frame to encode. */
export interface AnimationFrame {
  /**
   * width × height × 4 bytes, red, green, blue, alpha. Alpha below `alphaThreshold` (default
   * 128) is transparent, the rest is written opaque.
   */
  rgba: Uint8Array;
  /** How long the frame is shown, in hundredths of a second, 0 to 65535. Default: `options.delay`. */
  delay?: number;
  /** When given, must equal the animation's width. */
  width?: number;
  /** When given, must equal the animation's height. */
  height?: number;
}

export interface EncodeAnimationOptions {
  /** Screen width in pixels, 1 to 65535. Default: the first frame's `width`. */
  width?: number;
  /** Screen height in pixels, 1 to 65535. Default: the first frame's `height`. */
  height?: number;
  /**
   * Loop count, as `Encoder.setRepeat` takes it: negative loops forever, 0 plays once (no looping
   * extension), 1 to 32767 is the loop count written. Default -1 (loop forever).
   */
  repeat?: number;
  /** Delay of frames that give none, in hundredths of a second, 0 to 65535. Default 10. */
  delay?: number;
  /**
   * NeuQuant sample factor for frames whose changed rectangle holds more than `colors` colours
   * (one fewer with transparent pixels), 1 (best) to 30 (fastest); the palette refinement after
   * NeuQuant also does more passes at low values. Default 10.
   */
  speed?: number;
  /**
   * Threads that quantise and LZW-encode frames at once, 1 to 64; what changed since the
   * previous frame is still worked out in frame order. The bytes are the same whatever the
   * count. Default: the machine's available parallelism, at most 8.
   */
  threads?: number;
  /** The largest palette a frame (or the global palette) may have, 2 to 256. Default 256. */
  colors?: number;
  /**
   * How colours are reduced where a frame has more than `colors`: `'none'` (default, each pixel
   * its nearest colour), `'floyd-steinberg'` (serpentine error diffusion: smooth gradients, no
   * banding; changes spread, so use it for stills and short clips), `'ordered'` (an 8 × 8
   * threshold matrix fixed to the screen: a pixel that does not change maps alike in every
   * frame, so frame differencing keeps working on video).
   */
  dither?: DitherMode;
  /**
   * Alpha below this is transparent, the rest opaque, 1 to 255. Default 128 (what most encoders
   * do); 1 makes only alpha 0 transparent.
   */
  alphaThreshold?: number;
  /**
   * `'auto'` (default): one global palette when all frames together have fewer colours than
   * `colors`, else one per frame (the colour set that several frames repeat, if any, is then
   * the global palette those frames share). `'global'`: one palette for the whole animation, reduced from
   * a sample of all frames when they have more colours (no colour flicker between frames).
   * `'local'`: a palette per frame (exact where a frame's colours fit).
   */
  palette?: PaletteMode;
  /**
   * The largest per-channel difference, 0 to 255, with which a pixel still counts as unchanged
   * from what is shown: noisy video frames then store only what visibly changed. What is shown
   * stays within it of every frame. Default 0 (exact).
   */
  tolerance?: number;
  /**
   * Lossy LZW, 0 (default, lossless) to 200: how far a compressed string may be extended with
   * pixels whose colour differs a little (each pixel stays within about lossy / 5 per channel of
   * its colour; transparent pixels stay exact). `0` writes exactly the bytes of no option.
   */
  lossy?: number;
}

export type DitherMode = 'none' | 'floyd-steinberg' | 'ordered';
export type PaletteMode = 'auto' | 'global' | 'local';

/**
 * Encodes full-screen RGBA frames into an animated GIF. Each frame writes only the bounding
 * rectangle of the pixels that changed since the previous frame; inside it, pixels that did not
 * change are marked transparent where that makes the frame smaller. When the next frame turns
 * opaque pixels transparent, the frame's rectangle is grown to cover them and disposed of with
 * `DisposalMethod.Background`. When all frames together have at most 255 colours, they share one
 * global palette; otherwise a colour set that several frames repeat is the global palette for
 * them, and every other frame gets its own palette, exact when its rectangle has few enough
 * colours, else reduced with NeuQuant and refined (transparency stays exact: the transparent
 * index is kept for transparent pixels alone). `colors`, `dither`, `palette`,
 * `tolerance` and `lossy` trade size against fidelity.
 *
 * Composing the result with `composeFrames` gives back the frames exactly (pixels of alpha 0 as
 * 0, 0, 0, 0) as long as no frame needed colour reduction. Every frame is written, also one
 * identical to the previous (as a 1 × 1 transparent frame), so frame count and delays survive.
 *
 * @param frames at least one frame; an array or any iterable.
 * @returns the GIF89a bytes.
 * @throws {GifsmithError} code "InvalidArg" for a frame list, frame, option or size it refuses.
 */
export declare function encodeAnimation(
  frames: Iterable<AnimationFrame> | readonly AnimationFrame[],
  options?: EncodeAnimationOptions | null
): Buffer;

export interface ProbeOptions {
  /**
   * Upper bound in bytes for the data kept of one extension block, as for the module's decoder;
   * a negative number removes the limit. Default 50,000,000.
   */
  memoryLimit?: number;
}

export interface QuantizeOptions {
  /** Picture width in pixels; needed (with `height`) for dithering. */
  width?: number;
  /** Picture height in pixels; width × height must be the pixel count. */
  height?: number;
  /** The largest palette, 2 to 256, the transparent entry included. Default 256. */
  colors?: number;
  /** As for encodeAnimation. Default `'none'`. */
  dither?: DitherMode;
  /** Alpha below this is transparent, 1 to 255. Default 128. */
  alphaThreshold?: number;
  /** NeuQuant sample factor and refinement effort, 1 (best) to 30 (fastest). Default 10. */
  speed?: number;
  /**
   * Threads that refine the palette and map the pixels, 1 to 64, for pictures of 65,536 pixels
   * or more (smaller ones use the calling thread; Floyd-Steinberg maps on one thread). The
   * palette and indices are the same whatever the count. Default: the machine's available
   * parallelism, at most 8.
   */
  threads?: number;
}

export interface Quantized {
  /** 3 bytes (red, green, blue) per colour, at most `colors` colours. */
  palette: Buffer;
  /** One palette index per pixel. */
  indices: Buffer;
  /** The index of the transparent pixels, or null when there are none. */
  transparent: number | null;
}

/**
 * Reduces one RGBA picture to a palette and indices, ready for `Frame.fromIndexedPixels`.
 * Pixels whose alpha is below `alphaThreshold` share one transparent index (the last one);
 * when the opaque colours fit the palette they are kept exactly, in first-seen order; else
 * NeuQuant builds the palette, a refinement over all pixels improves it (k-means passes that
 * also move unused or crowded entries to the colours served worst), and each pixel is mapped
 * with the chosen dithering.
 *
 * @param rgba 4 bytes per pixel.
 * @throws {GifsmithError} code "InvalidArg" for a non-Uint8Array, a size that is not whole RGBA
 *   pixels or not width × height, dithering without width and height, an option unknown or out of range.
 */
export declare function quantize(rgba: Uint8Array, options?: QuantizeOptions | null): Quantized;

export interface OptimizeOptions {
  /** As for encodeAnimation; above 0 the result is no longer lossless. Default 0. */
  lossy?: number;
  /** Below 256 the result is no longer lossless. Default 256. */
  colors?: number;
  /** For frames that need colour reduction (only with `colors`, `lossy` or `tolerance`). */
  dither?: DitherMode;
  /** As for encodeAnimation; above 0 the result is no longer lossless. Default 0. */
  tolerance?: number;
  /** As for encodeAnimation. Default 10. */
  speed?: number;
  /**
   * Upper bound in bytes for what decoding and re-encoding hold: each frame's RGBA pixels, the
   * canvas, the area a `Previous` frame keeps, and the encoder's screens (about 50 bytes per
   * screen pixel in all). A negative number removes the limit. Default 50,000,000.
   */
  memoryLimit?: number;
  /**
   * Threads that encode frames at once, 1 to 64; the bytes are the same whatever the count.
   * Default the machine's available parallelism, at most 8.
   */
  threads?: number;
}

/** What a GIF holds, from probe. */
export interface GifProbe {
  /** Logical screen width in pixels. */
  width: number;
  /** Logical screen height in pixels. */
  height: number;
  /** Number of images in the stream. */
  frameCount: number;
  /**
   * The NETSCAPE2.0 loop count: -1 loops forever (a stored count of 0), 0 means the stream has
   * no looping extension (plays once), n > 0 is the stored count (up to 65535).
   */
  loopCount: number;
  /** Each frame's delay in hundredths of a second (0 when the GIF gives none). */
  delays: number[];
  /** The sum of the delays, in milliseconds. */
  duration: number;
  /** True when any frame's graphic control extension names a transparent index. */
  hasTransparency: boolean;
}

/**
 * What a GIF holds, read from its blocks without decoding any pixels: the screen size, frame
 * count, loop count, each frame's delay and the total duration, and whether any frame has
 * transparency. Frames without any colour table are read as well (no colours are needed).
 *
 * @throws {GifsmithError} code "InvalidArg" when `gif` is not a Uint8Array or an option is unknown or out of range.
 * @throws {GifsmithError} code "GenericFailure", "Failed to create a GIF decoder: {reason}" for a
 *   stream refused at its start, "Failed to get next frame info: {reason}" for a fault after it
 *   (with the fault's name as `reason`).
 */
export declare function probe(gif: Uint8Array, options?: ProbeOptions | null): GifProbe;

/**
 * Re-encodes an existing GIF through the animation engine: its frames as a browser composes
 * them, written again with only what changed per frame. The loop count and every frame's delay
 * are kept. Lossless by default (the frames composed from the result are exactly the input's);
 * never returns more bytes than it was given: when it cannot do better (or a frame's colours,
 * as composed, do not fit one palette) the result is a copy of the input.
 *
 * @throws {GifsmithError} the decoder's error (message, code and `reason`) for a stream it cannot read.
 * @throws {GifsmithError} code "GenericFailure" when re-encoding the screen would exceed `memoryLimit`.
 * @throws {GifsmithError} code "InvalidArg" for a non-Uint8Array or an option unknown or out of range.
 */
export declare function optimize(gif: Uint8Array, options?: OptimizeOptions | null): Buffer;
