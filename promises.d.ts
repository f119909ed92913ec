// Type declarations for gifsmith/promises: the promise twins of gifsmith/animation.
//
// Every function does its work on threads other than the JavaScript thread (the libuv pool,
// through Node-API async work; the frames of one encode also on the module's own worker pool)
// and settles with the same bytes and values as its synchronous twin, or rejects with the same
// error (`code`, `message`, and `reason` where the twin's error has one). Nothing is thrown
// synchronously: even an argument of the wrong type rejects.
//
// Input bytes are copied. A GIF (probe, composeFrames) is copied when the call starts (when the
// iteration starts). Frames are copied into the module's memory as they are taken in: the
// first MiB of them before the call returns, the rest in 1 MiB slices between other work, so
// that a long list does not hold the event loop. Until its frame is copied, a caller's buffer
// is kept referenced: dropping it is always safe; changing one that is not yet copied (in a
// list of more than 1 MiB, or of an async iterable not yet read) may show in the result.

/// <reference types="node" />

import type {
  AnimationFrame, ComposedFrame, ComposeOptions, EncodeAnimationOptions, GifProbe, OptimizeOptions, ProbeOptions,
  QuantizeOptions, Quantized,
} from './animation';

export type {
  AnimationFrame, ComposedFrame, ComposeOptions, EncodeAnimationOptions, GifProbe, OptimizeOptions, ProbeOptions,
  QuantizeOptions, Quantized,
};

export interface Progress {
  /** Frames done so far. */
  done: number;
  /** Frames in all; undefined while unknown (composeFrames, and an async iterable not yet read to its end). */
  total: number | undefined;
}

export interface AsyncOptions {
  /**
   * Stops the work: it ends at the next frame, and the promise rejects with an Error whose
   * `name` is "AbortError" (`code` "ABORT_ERR", `cause` the signal's reason). Nothing is left
   * running or held once it has rejected. A signal already aborted rejects at once.
   */
  signal?: AbortSignal;
  /**
   * Called on the JavaScript thread with the progress in frames: at most every 50 ms while it
   * changes, and once with the final count when the call succeeds.
   */
  onProgress?: (progress: Progress) => void;
}

/**
 * Encodes full-screen RGBA frames into an animated GIF, as gifsmith/animation's encodeAnimation.
 * `frames` may be an array, an iterable or an async iterable. An async iterable is read frame by
 * frame, each frame checked and copied as it arrives; the encoding starts after the last one,
 * because the global palette choice needs every frame's colours.
 */
export declare function encodeAnimation(
  frames: Iterable<AnimationFrame> | AsyncIterable<AnimationFrame> | readonly AnimationFrame[],
  options?: (EncodeAnimationOptions & AsyncOptions) | null
): Promise<Buffer>;

/** What gifsmith/animation's probe gives, read off the JavaScript thread. */
export declare function probe(gif: Uint8Array, options?: (ProbeOptions & AsyncOptions) | null): Promise<GifProbe>;

/**
 * gifsmith/animation's quantize off the JavaScript thread: the same palette, indices and
 * transparent index. The pixels are copied when the call starts; progress is 0 of 1, then 1.
 */
export declare function quantize(rgba: Uint8Array, options?: (QuantizeOptions & AsyncOptions) | null): Promise<Quantized>;

/**
 * gifsmith/animation's optimize off the JavaScript thread: the same bytes. The GIF is copied
 * when the call starts; progress counts frames written, its total known after the colour scan
 * has read every frame once.
 */
export declare function optimize(gif: Uint8Array, options?: (OptimizeOptions & AsyncOptions) | null): Promise<Buffer>;

/**
 * The frames of gifsmith/animation's composeFrames as an async iterable: each step decodes and
 * composes one frame on another thread and copies its picture out there. Argument and stream
 * errors reject the first step (or the step of the frame that has the fault).
 */
export declare function composeFrames(
  gif: Uint8Array,
  options?: (ComposeOptions & AsyncOptions) | null
): AsyncIterableIterator<ComposedFrame>;
