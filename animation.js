'use strict';
// Frame composition on top of the module's Encoder and Decoder, kept apart from the module's own
// exports:
//   composeFrames(gif, options)     a GIF -> full-screen RGBA frames, as a browser shows them;
//   encodeAnimation(frames, options) full-screen RGBA frames -> a GIF that writes, per frame,
//                                    only what changed.
const { ColorOutput, DecodeOptions, DisposalMethod } = require('./index.js');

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
 */
function composeFrames(gif, options) {
  const what = 'composeFrames';
  if (!(gif instanceof Uint8Array)) throw invalidArg(`${what}: the GIF must be a Uint8Array or Buffer, got ${describe(gif)}`);
  const opts = checkOptions(options, ['memoryLimit'], what);
  const limit = memoryLimitOf(opts, what);

  const settings = new DecodeOptions();
  settings.setColorOutput(ColorOutput.Rgba);
  settings.setMemoryLimit(limit === 0 ? -1 : limit);
  const decoder = settings.readInfo(gif);

  const width = decoder.width;
  const height = decoder.height;
  const canvasBytes = width * height * 4;
  if (limit !== 0 && canvasBytes > limit) {
    throw fail(
      'GenericFailure',
      `${what}: the ${width}x${height} screen needs ${canvasBytes} bytes, more than the memory limit of ${limit} bytes`
    );
  }
  return composeFrom(decoder, width, height);
}

function* composeFrom(decoder, width, height) {
  const canvas = new Uint8Array(width * height * 4);
  const stride = width * 4;
  for (let index = 0; ; index++) {
    const frame = decoder.readNextFrame();
    if (frame === null) return;
    const fw = frame.width;
    const fh = frame.height;
    const left = frame.left;
    const top = frame.top;
    const pixels = frame.buffer;
    if (pixels.length !== fw * fh * 4) {
      throw fail('GenericFailure', `composeFrames: frame ${index} holds ${pixels.length} bytes, not the ${fw * fh * 4} of a ${fw}x${fh} RGBA frame`);
    }
    // The part of the frame that lies on the screen.
    const x0 = Math.min(left, width);
    const x1 = Math.min(left + fw, width);
    const y0 = Math.min(top, height);
    const y1 = Math.min(top + fh, height);
    const rowBytes = (x1 - x0) * 4;

    let saved = null;
    if (frame.dispose === DisposalMethod.Previous && rowBytes > 0) {
      saved = new Uint8Array(rowBytes * (y1 - y0));
      for (let y = y0; y < y1; y++) saved.set(canvas.subarray(y * stride + x0 * 4, y * stride + x1 * 4), (y - y0) * rowBytes);
    }

    // Draw: the decoder gives alpha 0 to the transparent index (and to indices beyond the
    // palette), 255 to every other pixel.
    for (let y = y0; y < y1; y++) {
      let s = ((y - top) * fw + (x0 - left)) * 4;
      let d = y * stride + x0 * 4;
      for (let x = x0; x < x1; x++, s += 4, d += 4) {
        if (pixels[s + 3] !== 0) {
          canvas[d] = pixels[s];
          canvas[d + 1] = pixels[s + 1];
          canvas[d + 2] = pixels[s + 2];
          canvas[d + 3] = 255;
        }
      }
    }

    yield { rgba: Buffer.from(canvas), width, height, delay: frame.delay, index };

    if (frame.dispose === DisposalMethod.Background) {
      for (let y = y0; y < y1; y++) canvas.fill(0, y * stride + x0 * 4, y * stride + x1 * 4);
    } else if (saved !== null) {
      for (let y = y0; y < y1; y++) canvas.set(saved.subarray((y - y0) * rowBytes, (y - y0 + 1) * rowBytes), y * stride + x0 * 4);
    }
  }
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
  const { AnimationEncoder } = require('./engine.js');
  const engine = new AnimationEncoder(width, height, repeat, speed);
  // The colours of all frames first (a global palette when they are at most 255), then the
  // frames themselves, each copied into the engine once.
  for (const { rgba } of list) engine.scanFrame(rgba);
  for (const { rgba, delay } of list) engine.addFrame(rgba, delay);
  return engine.finish();
}

module.exports = { composeFrames, encodeAnimation };
