'use strict';
// Frame composition on top of the module's Encoder and Decoder, kept apart from the module's own
// exports:
//   composeFrames(gif, options)     a GIF -> full-screen RGBA frames, as a browser shows them;
//   encodeAnimation(frames, options) full-screen RGBA frames -> a GIF that writes, per frame,
//                                    only what changed;
//   quantize(rgba, options)          one RGBA picture -> palette, indices, transparent index;
//   optimize(gif, options)           a GIF -> the same animation, re-encoded smaller.
const engine = require('./engine.js');

const DEFAULT_MEMORY_LIMIT = 50_000_000;
const DEFAULT_DELAY = 10;
const DEFAULT_SPEED = 10;
const DEFAULT_REPEAT = -1;
const DEFAULT_COLORS = 256;
const DEFAULT_ALPHA_THRESHOLD = 128;
const DITHER_MODES = ['none', 'floyd-steinberg', 'ordered'];
const PALETTE_MODES = ['auto', 'global', 'local'];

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

function checkChoice(value, choices, name) {
  const at = choices.indexOf(value);
  if (typeof value !== 'string' || at < 0) {
    throw invalidArg(`${name} must be one of ${choices.map((c) => `'${c}'`).join(', ')}, got ${describe(value)}`);
  }
  return at;
}

// The quality and size options shared by encodeAnimation, quantize and optimize, checked and
// turned into the numbers the engine takes. Only the names in `names` are read.
function qualityOptions(opts, what, names) {
  const pick = (name, fallback) => (names.includes(name) && opts[name] !== undefined ? opts[name] : fallback);
  return {
    colors: checkInteger(pick('colors', DEFAULT_COLORS), 2, 256, `${what}: options.colors`),
    dither: checkChoice(pick('dither', 'none'), DITHER_MODES, `${what}: options.dither`),
    alphaThreshold: checkInteger(pick('alphaThreshold', DEFAULT_ALPHA_THRESHOLD), 1, 255, `${what}: options.alphaThreshold`),
    palette: checkChoice(pick('palette', 'auto'), PALETTE_MODES, `${what}: options.palette`),
    tolerance: checkInteger(pick('tolerance', 0), 0, 255, `${what}: options.tolerance`),
    lossy: checkInteger(pick('lossy', 0), 0, 200, `${what}: options.lossy`),
    speed: checkInteger(pick('speed', DEFAULT_SPEED), 1, 30, `${what}: options.speed`),
  };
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

  const opts = checkOptions(options, ['width', 'height', 'repeat', 'delay', ...ENCODE_QUALITY_OPTIONS], what);
  const first = list[0] !== null && typeof list[0] === 'object' ? list[0] : {};
  const width = checkInteger(opts.width ?? first.width, 1, 65535, `${what}: width (options.width, else frames[0].width)`);
  const height = checkInteger(opts.height ?? first.height, 1, 65535, `${what}: height (options.height, else frames[0].height)`);
  const repeat = checkInteger(opts.repeat ?? DEFAULT_REPEAT, -32768, 32767, `${what}: options.repeat`);
  const defaultDelay = checkInteger(opts.delay ?? DEFAULT_DELAY, 0, 65535, `${what}: options.delay`);
  const quality = qualityOptions(opts, what, ENCODE_QUALITY_OPTIONS);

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
  return { frames: checked, width, height, repeat, quality };
}

const ENCODE_QUALITY_OPTIONS = ['speed', 'colors', 'dither', 'alphaThreshold', 'palette', 'tolerance', 'lossy'];

// A new engine for one animation; `exactOnly` refuses frames that would need colour reduction.
function animationEncoder(width, height, repeat, q, exactOnly) {
  return new engine.AnimationEncoder(width, height, repeat, q.speed, q.colors, q.dither, q.alphaThreshold, q.palette,
    q.tolerance, q.lossy, exactOnly);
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
  const { frames: list, width, height, repeat, quality } = checkFrames(frames, options);
  const encoder = animationEncoder(width, height, repeat, quality, false);
  // The colours of all frames first (a global palette when they are at most 255), then the
  // frames themselves, each copied into the engine once.
  for (const { rgba } of list) encoder.scanFrame(rgba);
  for (const { rgba, delay } of list) encoder.addFrame(rgba, delay);
  return encoder.finish();
}

// ---------------------------------------------------------------------------------------------
// quantize
// ---------------------------------------------------------------------------------------------

const QUANTIZE_OPTIONS = ['width', 'height', 'colors', 'dither', 'alphaThreshold', 'speed'];

/**
 * Reduces one RGBA picture to a palette of at most `colors` entries (the transparent one
 * included) and one index per pixel, ready for Frame.fromIndexedPixels. Pixels whose alpha is
 * below `alphaThreshold` share one transparent index; when the opaque colours fit the palette
 * they are kept exactly. Dithering needs the picture's `width` and `height`.
 */
function quantize(rgba, options) {
  const what = 'quantize';
  if (!(rgba instanceof Uint8Array)) throw invalidArg(`${what}: the pixels must be a Uint8Array or Buffer, got ${describe(rgba)}`);
  if (rgba.length % 4 !== 0) throw invalidArg(`${what}: the pixels hold ${rgba.length} bytes, not a whole number of RGBA pixels`);
  const opts = checkOptions(options, QUANTIZE_OPTIONS, what);
  const q = qualityOptions(opts, what, QUANTIZE_OPTIONS);
  const pixels = rgba.length / 4;
  let width;
  let height;
  if (opts.width === undefined && opts.height === undefined) {
    if (q.dither !== 0) throw invalidArg(`${what}: dither '${DITHER_MODES[q.dither]}' needs options.width and options.height`);
    width = pixels;
    height = pixels === 0 ? 0 : 1;
  } else {
    width = checkInteger(opts.width, 1, 2 ** 31 - 1, `${what}: options.width`);
    height = checkInteger(opts.height, 1, 2 ** 31 - 1, `${what}: options.height`);
    if (width * height !== pixels) {
      throw invalidArg(`${what}: the pixels hold ${rgba.length} bytes, but a ${width}x${height} RGBA picture needs ${width * height * 4}`);
    }
  }
  const result = new engine.Quantization(rgba, width, height, q.colors, q.dither, q.alphaThreshold, q.speed);
  const transparent = result.transparent;
  return { palette: result.palette, indices: result.indices, transparent: transparent < 0 ? null : transparent };
}

// ---------------------------------------------------------------------------------------------
// optimize
// ---------------------------------------------------------------------------------------------

const OPTIMIZE_OPTIONS = ['lossy', 'colors', 'dither', 'tolerance', 'speed', 'memoryLimit'];
// Per pixel of the screen, what the engine keeps: three screens of values, the region's values,
// its free flags, two ways and the LZW steps, the indices and the colour mapping's scratch.
const ENGINE_BYTES_PER_PIXEL = 3 * 4 + 4 + 1 + 2 * 4 + 1 + 1 + 2 * 4 + 4;

/**
 * Re-encodes an animated GIF through the animation engine: the frames as a browser composes
 * them, written again with what changed per frame, keeping the loop count and every frame's
 * delay. Lossless unless `lossy`, `colors` below 256 or `tolerance` ask otherwise: the frames
 * composed from the result are then exactly those of the input. Never returns more bytes than
 * it was given: when it cannot do better, the result is a copy of the input.
 */
function optimize(gif, options) {
  const what = 'optimize';
  if (!(gif instanceof Uint8Array)) throw invalidArg(`${what}: the GIF must be a Uint8Array or Buffer, got ${describe(gif)}`);
  const opts = checkOptions(options, OPTIMIZE_OPTIONS, what);
  const q = qualityOptions(opts, what, OPTIMIZE_OPTIONS);
  const limit = memoryLimitOf(opts, what);
  const lossless = q.lossy === 0 && q.colors === 256 && q.tolerance === 0;
  const composer = new engine.FrameComposer(gif, limit);
  const width = composer.width;
  const height = composer.height;
  const pixels = width * height;
  if (limit > 0 && pixels * (ENGINE_BYTES_PER_PIXEL + 4) > limit) {
    throw fail('GenericFailure', `${what}: re-encoding a ${width}x${height} animation needs more than the memory limit of ${limit} bytes`);
  }
  // Composed frames keep alpha 0 or 255, so any threshold reads them alike.
  const encoder = animationEncoder(width, height, composer.repeat, { ...q, palette: 0, alphaThreshold: 128 }, lossless);
  const picture = Buffer.allocUnsafeSlow(pixels * 4);
  // Frames are read twice, to scan the colours first (for a global palette) and then to encode:
  // composing again costs less than keeping every picture.
  let count = 0;
  while (composer.advance()) {
    composer.pictureInto(composer.index, picture);
    composer.release(composer.index);
    encoder.scanFrame(picture);
    count += 1;
  }
  if (count === 0) return Buffer.from(gif);
  const again = new engine.FrameComposer(gif, limit);
  let out;
  try {
    while (again.advance()) {
      again.pictureInto(again.index, picture);
      again.release(again.index);
      encoder.addFrame(picture, again.delay);
    }
    out = encoder.finish();
  } catch (err) {
    // Lossless and some frame's colours do not fit a palette as composed: the input stays.
    if (lossless && err.code === 'GenericFailure' && /needs colour reduction/.test(err.message)) return Buffer.from(gif);
    throw err;
  }
  return out.length < gif.length ? out : Buffer.from(gif);
}

module.exports = { composeFrames, encodeAnimation, quantize, optimize };
