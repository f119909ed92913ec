'use strict';
// Frame composition on top of the module's Encoder and Decoder, kept apart from the module's own
// exports:
//   composeFrames(gif, options)     a GIF -> full-screen RGBA frames, as a browser shows them;
//   encodeAnimation(frames, options) full-screen RGBA frames -> a GIF that writes, per frame,
//                                    only what changed;
//   probe(gif, options)             what a GIF holds (size, frames, delays, loops), no pixels decoded;
//   quantize(rgba, options)          one RGBA picture -> palette, indices, transparent index;
//   optimize(gif, options)           a GIF -> the same animation, re-encoded smaller.
// Their promise twins are in promises.js.
const engine = require('./engine.js');
const {
  PROBE_OPTIONS, invalidArg, describe, checkOptions, memoryLimitOf, checkFrames, engineArgs, probeResult,
  checkQuantize, quantizeResult, checkOptimize,
} = require('./animation-checks.js');

// ---------------------------------------------------------------------------------------------
// composeFrames
// ---------------------------------------------------------------------------------------------

/**
 * Decodes an animated GIF into full-screen RGBA frames, composed as a browser shows them: the
 * canvas starts transparent black; each frame is drawn over it, skipping its transparent pixels
 * and clipped to the screen; after it is shown, disposal `Background` clears the frame's
 * rectangle to transparent, `Previous` restores the canvas as it was before the frame, `Any` and
 * `Keep` leave it. The GIF is opened and checked when this is called; frames are decoded one at a
 * time as the iterator is advanced, and a stream fault there is thrown from the iterator.
 *
 * The composing is the engine's FrameComposer. A yielded frame's `rgba` is copied out of it when
 * first read, so passing over frames costs only their own rectangles, however large the screen.
 */
function composeFrames(gif, options) {
  const what = 'composeFrames';
  if (!(gif instanceof Uint8Array)) throw invalidArg(`${what}: the GIF must be a Uint8Array or Buffer, got ${describe(gif)}`);
  const opts = checkOptions(options, ['memoryLimit'], what);
  const limit = memoryLimitOf(opts, what);
  return composeFrom(new engine.FrameComposer(gif, limit));
}

function* composeFrom(composer) {
  const width = composer.width;
  const height = composer.height;
  // What each unread frame's rgba will come from: a slot per frame, which the frame object and,
  // until its picture is copied out, this map share. The composer keeps what it needs to rebuild
  // a picture until the slot is filled or its frame object is collected. (The map holds slots,
  // not frames: a frame the caller drops must not be kept alive by the composing.)
  const unread = new Map();
  const collected = new FinalizationRegistry((index) => {
    unread.delete(index);
    composer.release(index);
  });
  const fill = (slot) => {
    const rgba = Buffer.allocUnsafeSlow(width * height * 4);
    composer.pictureInto(slot.index, rgba);
    slot.rgba = rgba;
    unread.delete(slot.index);
    composer.release(slot.index);
  };
  const drop = (slot) => {
    unread.delete(slot.index);
    composer.release(slot.index);
  };
  while (composer.advance()) {
    const slot = { index: composer.index, rgba: null };
    const frame = composedFrame(slot, fill, drop, width, height, composer.delay);
    unread.set(slot.index, slot);
    collected.register(frame, slot.index);
    // Past the memory limit, the pictures still kept are copied out now, oldest first.
    for (const held of unread.values()) {
      if (!composer.overBudget) break;
      fill(held);
    }
    yield frame;
  }
}

// { rgba, width, height, delay, index }, with `rgba` taken from the slot on first read (filled
// then if it is not yet) and an ordinary property from then on. Assigning it first gives up the
// picture.
function composedFrame(slot, fill, drop, width, height, delay) {
  const frame = { rgba: null, width, height, delay, index: slot.index };
  const settle = (value) => Object.defineProperty(frame, 'rgba', { value, writable: true, enumerable: true, configurable: true });
  Object.defineProperty(frame, 'rgba', {
    enumerable: true,
    configurable: true,
    get() {
      if (slot.rgba === null) fill(slot);
      const rgba = slot.rgba;
      slot.rgba = null;
      settle(rgba);
      return rgba;
    },
    set(value) {
      settle(value);
      slot.rgba = null;
      drop(slot);
    },
  });
  return frame;
}

// ---------------------------------------------------------------------------------------------
// encodeAnimation
// ---------------------------------------------------------------------------------------------
//
// The work happens in the native AnimationEncoder engine: per frame it writes the rectangle
// that changed, chooses which unchanged pixels to write transparent and the frame's palette,
// and writes every frame through one GIF writer. Here the arguments are checked and handed over.

/**
 * Encodes full-screen RGBA frames into an animated GIF that writes, for each frame, only the
 * rectangle that changed since the previous one. Inside it, each pixel that did not change is
 * written opaque or transparent, whichever keeps the runs of equal values long (the frame is
 * also tried with every such pixel opaque and with every one transparent, and the smallest of
 * the three is kept). Composing the result with `composeFrames` gives back the
 * frames exactly (pixels of alpha 0 as 0, 0, 0, 0) as long as no frame needs colour reduction.
 */
function encodeAnimation(frames, options) {
  const { frames: list, width, height, repeat, threads, quality } = checkFrames(frames, options);
  const encoder = new engine.AnimationEncoder(width, height, repeat, ...engineArgs(quality, threads, false));
  // The colours of all frames first (a global palette when they are at most 255), then the
  // frames themselves, each copied into the engine once.
  for (const { rgba } of list) encoder.scanFrame(rgba);
  for (const { rgba, delay } of list) encoder.addFrame(rgba, delay);
  return encoder.finish();
}

/**
 * What a GIF holds, read from its blocks without decoding any pixels: screen size, frame count,
 * loop count, each frame's delay and the total duration, and whether any frame has a
 * transparent index. Frames without any colour table are read as well (no colours are needed).
 */
function probe(gif, options) {
  const what = 'probe';
  if (!(gif instanceof Uint8Array)) throw invalidArg(`${what}: the GIF must be a Uint8Array or Buffer, got ${describe(gif)}`);
  const opts = checkOptions(options, PROBE_OPTIONS, what);
  return probeResult(new engine.GifProbe(gif, memoryLimitOf(opts, what)));
}

// ---------------------------------------------------------------------------------------------
// quantize
// ---------------------------------------------------------------------------------------------

/**
 * Reduces one RGBA picture to a palette of at most `colors` entries (the transparent one
 * included) and one index per pixel, ready for Frame.fromIndexedPixels. Pixels whose alpha is
 * below `alphaThreshold` share one transparent index; when the opaque colours fit the palette
 * they are kept exactly. Dithering needs the picture's `width` and `height`.
 */
function quantize(rgba, options) {
  const args = checkQuantize(rgba, options);
  return quantizeResult(new engine.Quantization(rgba, ...args));
}

// ---------------------------------------------------------------------------------------------
// optimize
// ---------------------------------------------------------------------------------------------

/**
 * Re-encodes an animated GIF through the animation engine: the frames as a browser composes
 * them, written again with what changed per frame, keeping the loop count and every frame's
 * delay. Lossless unless `lossy`, `colors` below 256 or `tolerance` ask otherwise: the frames
 * composed from the result are then exactly those of the input. Never returns more bytes than
 * it was given: when it cannot do better, the result is a copy of the input. The work is the
 * engine's (core/objects/optimization.h), shared with the promise twin.
 */
function optimize(gif, options) {
  return engine.Optimization.run(gif, ...checkOptimize(gif, options));
}

module.exports = { composeFrames, encodeAnimation, probe, quantize, optimize };
