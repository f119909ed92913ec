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
   * width × height × 4 bytes, red, green, blue, alpha. Alpha 0 is transparent; alpha 1 to 254
   * is written as opaque.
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
   * NeuQuant sample factor for frames whose changed rectangle holds more than 256 colours (255
   * with transparent pixels), 1 (best) to 30 (fastest). Default 10.
   */
  speed?: number;
  /**
   * Threads that quantise and LZW-encode frames at once, 1 to 64; what changed since the
   * previous frame is still worked out in frame order. The bytes are the same whatever the
   * count. Default: the machine's available parallelism, at most 8.
   */
  threads?: number;
}

/**
 * Encodes full-screen RGBA frames into an animated GIF. Each frame writes only the bounding
 * rectangle of the pixels that changed since the previous frame; inside it, pixels that did not
 * change are marked transparent where that makes the frame smaller. When the next frame turns
 * opaque pixels transparent, the frame's rectangle is grown to cover them and disposed of with
 * `DisposalMethod.Background`. When all frames together have at most 255 colours, they share one
 * global palette; otherwise each frame gets its own palette, exact when its rectangle has few
 * enough colours, else reduced with NeuQuant (transparency stays exact: the transparent index is
 * kept for transparent pixels alone).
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
