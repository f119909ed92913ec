'use strict';
// Frame composition on top of the module's Encoder and Decoder, kept apart from the module's own
// exports:
//   composeFrames(gif, options)     a GIF -> full-screen RGBA frames, as a browser shows them;
//   encodeAnimation(frames, options) full-screen RGBA frames -> a GIF that writes, per frame,
//                                    only what changed.
const engine = require('./engine.js');

const DEFAULT_MEMORY_LIMIT = 50_000_000;
const DEFAULT_DELAY = 10;
const DEFAULT_SPEED = 10;
const DEFAULT_REPEAT = -1;

// Errors carry a status name as `code`, as the module's own errors do: "InvalidArg" for a value
// the caller passed, "GenericFailure" for a stream or size the helper cannot handle.
function fail(code, message) {
  const err = new Error(message);
  err.code = code;
  return err;
}
const invalidArg = (message) => fail('InvalidArg', message);

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (ArrayBuffer.isView(value)) return `a ${value.constructor.name}`;
  if (typeof value === 'object') return 'an object';
  if (typeof value === 'string') return `the string ${JSON.stringify(value.length > 20 ? value.slice(0, 20) + '...' : value)}`;
  return `${typeof value} ${String(value)}`;
}

function checkOptions(options, allowed, what) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object' || Array.isArray(options)) {
    throw invalidArg(`${what}: options must be an object, got ${describe(options)}`);
  }
  for (const key of Object.keys(options)) {
    if (!allowed.includes(key)) {
      throw invalidArg(`${what}: unknown option \`${key}\` (known: ${allowed.join(', ')})`);
    }
  }
  return options;
}

function checkInteger(value, min, max, name) {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) {
    throw invalidArg(`${name} must be an integer from ${min} to ${max}, got ${describe(value)}`);
  }
  return value;
}

// ---------------------------------------------------------------------------------------------
// composeFrames
// ---------------------------------------------------------------------------------------------

function memoryLimitOf(options, what) {
  const limit = options.memoryLimit;
  if (limit === undefined) return DEFAULT_MEMORY_LIMIT;
  if (typeof limit !== 'number' || Number.isNaN(limit) || limit === 0 || (limit > 0 && !Number.isSafeInteger(limit))) {
    throw invalidArg(`${what}: memoryLimit must be a positive integer number of bytes, or negative for no limit, got ${describe(limit)}`);
  }
  return limit < 0 ? 0 : limit;
}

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

// Each caller value is read once: a getter that returns something else on a second read cannot
// slip past the checks.
function checkFrames(frames, options) {
  const what = 'encodeAnimation';
  let list;
  if (Array.isArray(frames)) list = frames;
  else if (frames !== null && typeof frames === 'object' && typeof frames[Symbol.iterator] === 'function') list = Array.from(frames);
  else throw invalidArg(`${what}: frames must be an array or an iterable of frames, got ${describe(frames)}`);
  if (list.length === 0) throw invalidArg(`${what}: frames must hold at least one frame`);

  const opts = checkOptions(options, ['width', 'height', 'repeat', 'delay', 'speed'], what);
  const first = list[0] !== null && typeof list[0] === 'object' ? list[0] : {};
  const width = checkInteger(opts.width ?? first.width, 1, 65535, `${what}: width (options.width, else frames[0].width)`);
  const height = checkInteger(opts.height ?? first.height, 1, 65535, `${what}: height (options.height, else frames[0].height)`);
  const repeat = checkInteger(opts.repeat ?? DEFAULT_REPEAT, -32768, 32767, `${what}: options.repeat`);
  const defaultDelay = checkInteger(opts.delay ?? DEFAULT_DELAY, 0, 65535, `${what}: options.delay`);
  const speed = checkInteger(opts.speed ?? DEFAULT_SPEED, 1, 30, `${what}: options.speed`);

  const bytes = width * height * 4;
  const checked = list.map((frame, i) => {
    const at = `${what}: frames[${i}]`;
    if (frame === null || typeof frame !== 'object') throw invalidArg(`${at} must be an object with an rgba Buffer, got ${describe(frame)}`);
    const rgba = frame.rgba;
    if (!(rgba instanceof Uint8Array)) throw invalidArg(`${at}.rgba must be a Uint8Array or Buffer, got ${describe(rgba)}`);
    if (rgba.length !== bytes) {
      throw invalidArg(`${at}.rgba holds ${rgba.length} bytes, but a ${width}x${height} RGBA frame needs ${bytes}`);
    }
    for (const key of ['width', 'height']) {
      const want = key === 'width' ? width : height;
      const value = frame[key];
      if (value !== undefined && value !== want) {
        throw invalidArg(`${at}.${key} is ${describe(value)}, but the animation's ${key} is ${want}`);
      }
    }
    const delayValue = frame.delay;
    const delay = delayValue === undefined ? defaultDelay : checkInteger(delayValue, 0, 65535, `${at}.delay`);
    return { rgba, delay };
  });
  return { frames: checked, width, height, repeat, speed };
}

/**
 * Encodes full-screen RGBA frames into an animated GIF that writes, for each frame, only the
 * rectangle that changed since the previous one. Inside it, each pixel that did not change is
 * written opaque or transparent, whichever keeps the runs of equal values long (the frame is
 * also tried with every such pixel opaque and with every one transparent, and the smallest of
 * the three is kept). Composing the result with `composeFrames` gives back the
 * frames exactly (pixels of alpha 0 as 0, 0, 0, 0) as long as no frame needs colour reduction.
 */
function encodeAnimation(frames, options) {
  const { frames: list, width, height, repeat, speed } = checkFrames(frames, options);
  const encoder = new engine.AnimationEncoder(width, height, repeat, speed);
  // The colours of all frames first (a global palette when they are at most 255), then the
  // frames themselves, each copied into the engine once.
  for (const { rgba } of list) encoder.scanFrame(rgba);
  for (const { rgba, delay } of list) encoder.addFrame(rgba, delay);
  return encoder.finish();
}

module.exports = { composeFrames, encodeAnimation };
