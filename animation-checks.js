'use strict';
// The argument rules of gifsmith/animation, shared by its synchronous functions and their
// twins in gifsmith/promises, so that both refuse the same values with the same errors.
const os = require('node:os');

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

function memoryLimitOf(options, what) {
  const limit = options.memoryLimit;
  if (limit === undefined) return DEFAULT_MEMORY_LIMIT;
  if (typeof limit !== 'number' || Number.isNaN(limit) || limit === 0 || (limit > 0 && !Number.isSafeInteger(limit))) {
    throw invalidArg(`${what}: memoryLimit must be a positive integer number of bytes, or negative for no limit, got ${describe(limit)}`);
  }
  return limit < 0 ? 0 : limit;
}

// Frames encoded at once when the caller gives no thread count: the machine's parallelism (as
// the process may use it), at most 8.
const DEFAULT_THREADS = Math.max(1, Math.min(8, typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length));
const MAX_THREADS = 64;

const ENCODE_QUALITY_OPTIONS = ['speed', 'colors', 'dither', 'alphaThreshold', 'palette', 'tolerance', 'lossy'];
const ENCODE_OPTIONS = ['width', 'height', 'repeat', 'delay', ...ENCODE_QUALITY_OPTIONS, 'threads'];

// The animation-wide settings, from the options and the first frame.
function checkEncodeSettings(opts, first, what) {
  first = first !== null && typeof first === 'object' ? first : {};
  const width = checkInteger(opts.width ?? first.width, 1, 65535, `${what}: width (options.width, else frames[0].width)`);
  const height = checkInteger(opts.height ?? first.height, 1, 65535, `${what}: height (options.height, else frames[0].height)`);
  const repeat = checkInteger(opts.repeat ?? DEFAULT_REPEAT, -32768, 32767, `${what}: options.repeat`);
  const defaultDelay = checkInteger(opts.delay ?? DEFAULT_DELAY, 0, 65535, `${what}: options.delay`);
  const quality = qualityOptions(opts, what, ENCODE_QUALITY_OPTIONS);
  const threads = checkInteger(opts.threads ?? DEFAULT_THREADS, 1, MAX_THREADS, `${what}: options.threads`);
  return { width, height, repeat, defaultDelay, speed: quality.speed, threads, quality };
}

// The engine's arguments after width, height and repeat, in the order AnimationEncoder and the
// encodeAnimation job take them; `exactOnly` refuses frames that would need colour reduction.
function engineArgs(q, threads, exactOnly) {
  return [q.speed, threads, q.colors, q.dither, q.alphaThreshold, q.palette, q.tolerance, q.lossy, exactOnly];
}

// One frame against the settings: its rgba and delay.
function checkFrame(frame, i, settings, what) {
  const { width, height, defaultDelay } = settings;
  const bytes = width * height * 4;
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
}

// Each caller value is read once: a getter that returns something else on a second read cannot
// slip past the checks.
function checkFrames(frames, options, allowed = ENCODE_OPTIONS) {
  const what = 'encodeAnimation';
  let list;
  if (Array.isArray(frames)) list = frames;
  else if (frames !== null && typeof frames === 'object' && typeof frames[Symbol.iterator] === 'function') list = Array.from(frames);
  else throw invalidArg(`${what}: frames must be an array or an iterable of frames, got ${describe(frames)}`);
  if (list.length === 0) throw invalidArg(`${what}: frames must hold at least one frame`);

  const opts = checkOptions(options, allowed, what);
  const settings = checkEncodeSettings(opts, list[0], what);
  const checked = list.map((frame, i) => checkFrame(frame, i, settings, what));
  return { frames: checked, ...settings, opts };
}

const PROBE_OPTIONS = ['memoryLimit'];

const QUANTIZE_OPTIONS = ['width', 'height', 'colors', 'dither', 'alphaThreshold', 'speed', 'threads'];

// quantize's arguments: the picture's size (a row of all pixels when not given, which only an
// undithered mapping may use) and the Quantization engine's arguments after the pixels.
function checkQuantize(rgba, options) {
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
  const threads = checkInteger(opts.threads ?? DEFAULT_THREADS, 1, MAX_THREADS, `${what}: options.threads`);
  return [width, height, q.colors, q.dither, q.alphaThreshold, q.speed, threads];
}

// The plain object quantize() gives for the engine's Quantization record.
function quantizeResult(result) {
  const transparent = result.transparent;
  return { palette: result.palette, indices: result.indices, transparent: transparent < 0 ? null : transparent };
}

const OPTIMIZE_OPTIONS = ['lossy', 'colors', 'dither', 'tolerance', 'speed', 'memoryLimit', 'threads'];

// optimize's arguments after the GIF, in the order the engine's optimize takes them: the memory
// limit, then the quality numbers. Lossless unless lossy, fewer colours or a tolerance ask
// otherwise.
function checkOptimize(gif, options) {
  const what = 'optimize';
  if (!(gif instanceof Uint8Array)) throw invalidArg(`${what}: the GIF must be a Uint8Array or Buffer, got ${describe(gif)}`);
  const opts = checkOptions(options, OPTIMIZE_OPTIONS, what);
  const q = qualityOptions(opts, what, OPTIMIZE_OPTIONS);
  const limit = memoryLimitOf(opts, what);
  const threads = checkInteger(opts.threads ?? DEFAULT_THREADS, 1, MAX_THREADS, `${what}: options.threads`);
  const lossless = q.lossy === 0 && q.colors === 256 && q.tolerance === 0;
  return [limit, q.speed, threads, q.colors, q.dither, q.tolerance, q.lossy, lossless];
}

// The plain object probe() gives for the engine's GifProbe record.
function probeResult(probe) {
  const delays = probe.delays;
  let duration = 0;
  for (const d of delays) duration += d * 10;
  return {
    width: probe.width,
    height: probe.height,
    frameCount: delays.length,
    loopCount: probe.loops,
    delays,
    duration,
    hasTransparency: probe.hasTransparency,
  };
}

module.exports = {
  DEFAULT_THREADS, ENCODE_OPTIONS, PROBE_OPTIONS, QUANTIZE_OPTIONS, OPTIMIZE_OPTIONS, DITHER_MODES, PALETTE_MODES,
  fail, invalidArg, describe, checkOptions, checkInteger, checkChoice, qualityOptions, memoryLimitOf,
  checkEncodeSettings, engineArgs, checkFrame, checkFrames, probeResult,
  checkQuantize, quantizeResult, checkOptimize,
};
