'use strict';
// Frame composition on top of the module's Encoder and Decoder, kept apart from the module's own
// exports:
//   composeFrames(gif, options)     a GIF -> full-screen RGBA frames, as a browser shows them;
//   encodeAnimation(frames, options) full-screen RGBA frames -> a GIF that writes, per frame,
//                                    only what changed.
const { ColorOutput, DecodeOptions, DisposalMethod, Encoder, Frame, NeuQuant } = require('./index.js');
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
// Pixels are handled as 32-bit values: 0 for a transparent pixel (alpha 0, whatever its colour),
// red | green << 8 | blue << 16 | 255 << 24 for every other one (alpha 1 to 254 counts as
// opaque, as in the encoder's own conversion). An opaque value is never 0.
//
// `shown` holds, per pixel, the value the picture stands for once the frames written so far are
// composed and the last one disposed of. Each frame writes the bounding rectangle of the pixels
// whose target differs from `shown`. A pixel cannot be made transparent by drawing, so when the
// next frame turns opaque pixels transparent, the current frame's rectangle is grown to cover
// them and the frame is disposed of with `Background`, which clears that rectangle.

function normalise(rgba, out) {
  for (let p = 0, o = 0; p < out.length; p++, o += 4) {
    out[p] = rgba[o + 3] === 0 ? 0 : rgba[o] | (rgba[o + 1] << 8) | (rgba[o + 2] << 16) | (255 << 24);
  }
  return out;
}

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
    if (!(frame.rgba instanceof Uint8Array)) throw invalidArg(`${at}.rgba must be a Uint8Array or Buffer, got ${describe(frame.rgba)}`);
    if (frame.rgba.length !== bytes) {
      throw invalidArg(`${at}.rgba holds ${frame.rgba.length} bytes, but a ${width}x${height} RGBA frame needs ${bytes}`);
    }
    for (const key of ['width', 'height']) {
      const want = key === 'width' ? width : height;
      if (frame[key] !== undefined && frame[key] !== want) {
        throw invalidArg(`${at}.${key} is ${describe(frame[key])}, but the animation's ${key} is ${want}`);
      }
    }
    const delay = frame.delay === undefined ? defaultDelay : checkInteger(frame.delay, 0, 65535, `${at}.delay`);
    return { rgba: frame.rgba, delay };
  });
  return { frames: checked, width, height, repeat, speed };
}

// The distinct opaque colours of all frames in first-seen order, or null as soon as there are
// more than `max`.
function distinctColours(frames, max) {
  const seen = new Map();
  for (const { rgba } of frames) {
    let last = 0;
    for (let o = 0; o < rgba.length; o += 4) {
      if (rgba[o + 3] === 0) continue;
      const v = rgba[o] | (rgba[o + 1] << 8) | (rgba[o + 2] << 16) | (255 << 24);
      if (v === last) continue;
      last = v;
      if (!seen.has(v)) {
        if (seen.size === max) return null;
        seen.set(v, seen.size);
      }
    }
  }
  return seen;
}

function paletteOf(colours, extra) {
  const palette = Buffer.alloc((colours.length + extra) * 3);
  colours.forEach((v, i) => {
    palette[3 * i] = v & 255;
    palette[3 * i + 1] = (v >>> 8) & 255;
    palette[3 * i + 2] = (v >>> 16) & 255;
  });
  return palette;
}

// Bounding rectangle of the pixels that the frame must touch: those whose target differs from
// what is shown, and (with a next frame) those that are opaque now and transparent next.
function changedRect(target, shown, next, width, height) {
  let minX = width, maxX = -1, minY = height, maxY = -1;
  let clear = false;
  for (let y = 0, p = 0; y < height; y++) {
    let rowMin = -1, rowMax = -1;
    for (let x = 0; x < width; x++, p++) {
      const t = target[p];
      let touch = t !== shown[p];
      if (next !== null && t !== 0 && next[p] === 0) {
        touch = true;
        clear = true;
      }
      if (touch) {
        if (rowMin < 0) rowMin = x;
        rowMax = x;
      }
    }
    if (rowMin >= 0) {
      if (rowMin < minX) minX = rowMin;
      if (rowMax > maxX) maxX = rowMax;
      if (minY === height) minY = y;
      maxY = y;
    }
  }
  if (maxX < 0) return { left: 0, top: 0, width: 1, height: 1, clear: false };
  return { left: minX, top: minY, width: maxX - minX + 1, height: maxY - minY + 1, clear };
}

// The frame's pixels inside `rect` and which of them are free: already shown with their target
// value, so that the frame may write them either opaque or transparent. With a global palette
// the pixels come as its indices (transparent as its transparent index), else as values
// (transparent as 0); `transparent` says which.
function rectPixels(target, shown, width, rect, global) {
  const count = rect.width * rect.height;
  const values = global !== null ? new Uint8Array(count) : new Int32Array(count);
  const transparent = global !== null ? global.transparentIndex : 0;
  const free = new Uint8Array(count);
  let freeCount = 0;
  let last = 0;
  let lastWritten = transparent;
  for (let y = 0, q = 0; y < rect.height; y++) {
    let p = (rect.top + y) * width + rect.left;
    for (let x = 0; x < rect.width; x++, p++, q++) {
      const t = target[p];
      if (t === 0 && shown[p] !== 0) {
        throw fail('GenericFailure', 'encodeAnimation: internal error: a pixel to be transparent is still shown opaque');
      }
      if (t !== last) {
        last = t;
        lastWritten = global === null ? t : t === 0 ? transparent : global.index.get(t);
      }
      values[q] = lastWritten;
      if (t !== 0 && t === shown[p]) {
        free[q] = 1;
        freeCount++;
      }
    }
  }
  return { values, free, freeCount, transparent };
}

// Every free pixel transparent.
function allFreeTransparent({ values, free, transparent }) {
  const out = values.slice();
  for (let q = 0; q < out.length; q++) if (free[q] === 1) out[q] = transparent;
  return out;
}

// Free pixels opaque or transparent, chosen so that the written values change as few times as
// possible along the rectangle in raster order (the order LZW reads them). A free pixel then
// stays opaque where it continues a run of its own colour (the unchanged inside of a moved box,
// a short gap between two changed pixels of one colour) and turns transparent where it
// continues, or bridges into, a transparent run: long runs make long LZW strings.
//
// Each free pixel written opaque also costs 1/128 of a change, and ties go to transparent:
// transparent strings are the ones the code table holds most of in such a frame, so a long
// opaque run of several hundred pixels costs more codes than the one change it saves.
//
// A shortest-path pass over two states per pixel (written transparent, written opaque), costs
// in 128ths of a change, then a walk back along the recorded choices.
const CHANGE_COST = 128;
const FREE_OPAQUE_COST = 1;

function fewestChanges({ values, free, transparent }) {
  const n = values.length;
  const out = values.slice();
  // Per pixel: bit 0 set when the cheapest way to "transparent here" comes from "opaque
  // before", bit 1 likewise for "opaque here".
  const from = new Uint8Array(n);
  const NONE = Number.MAX_SAFE_INTEGER;
  let costT = 0;
  let costO = 0;
  let before = transparent;
  for (let q = 0; q < n; q++) {
    const v = values[q];
    const isFree = free[q] === 1;
    let nextT = NONE;
    let nextO = NONE;
    let bits = 0;
    if (v === transparent || isFree) {
      const viaO = costO + CHANGE_COST;
      if (viaO < costT) {
        nextT = viaO;
        bits |= 1;
      } else nextT = costT;
    }
    if (v !== transparent) {
      const viaT = costT + CHANGE_COST;
      const viaO = costO + (v === before ? 0 : CHANGE_COST);
      if (viaO < viaT) {
        nextO = viaO;
        bits |= 2;
      } else nextO = viaT;
      if (isFree) nextO += FREE_OPAQUE_COST;
    }
    from[q] = bits;
    costT = nextT;
    costO = nextO;
    before = v;
  }
  let opaque = costO < costT;
  for (let q = n - 1; q >= 0; q--) {
    const bits = from[q];
    if (!opaque) out[q] = transparent;
    opaque = opaque ? (bits & 2) !== 0 : (bits & 1) !== 0;
  }
  return out;
}

// Palette indices for `values` through a colour-to-index map; 0 (transparent) becomes
// `transparentIndex`.
function mapIndices(values, index, transparentIndex) {
  const out = new Uint8Array(values.length);
  let last = 0, lastIndex = transparentIndex;
  for (let q = 0; q < values.length; q++) {
    const v = values[q];
    if (v !== last) {
      last = v;
      lastIndex = v === 0 ? transparentIndex : index.get(v);
    }
    out[q] = lastIndex;
  }
  return out;
}

function rgbaOfValues(values) {
  const out = Buffer.alloc(values.length * 4);
  for (let q = 0, o = 0; q < values.length; q++, o += 4) {
    const v = values[q];
    out[o] = v & 255;
    out[o + 1] = (v >>> 8) & 255;
    out[o + 2] = (v >>> 16) & 255;
    out[o + 3] = v === 0 ? 0 : 255;
  }
  return out;
}

// A Frame for the rectangle's pixels from rectPixels. With a global palette (`global`) they are
// its indices already; otherwise they are values, and the frame gets an exact local palette
// when its colours fit, or a NeuQuant one. `reduction` holds the NeuQuant palette that the
// frame's ways of writing share, trained on the first call that needs it (see reducedIndices).
function frameForPixels(values, rect, global, speed, reduction) {
  const transparent = global !== null ? global.transparentIndex : 0;
  let hasTransparent = false;
  for (let q = 0; q < values.length; q++) {
    if (values[q] === transparent) {
      hasTransparent = true;
      break;
    }
  }
  if (global !== null) {
    return Frame.fromIndexedPixels(rect.width, rect.height, values, null, hasTransparent ? transparent : null);
  }

  const room = hasTransparent ? 255 : 256;
  const index = new Map();
  let last = 0;
  for (let q = 0; q < values.length && index.size <= room; q++) {
    const v = values[q];
    if (v === 0 || v === last) continue;
    last = v;
    if (!index.has(v)) index.set(v, index.size);
  }
  if (index.size <= room) {
    const colours = [...index.keys()];
    const transparentIndex = colours.length;
    const palette = paletteOf(colours, hasTransparent ? 1 : 0);
    const indices = mapIndices(values, index, transparentIndex);
    return Frame.fromIndexedPixels(rect.width, rect.height, indices, palette, hasTransparent ? transparentIndex : null);
  }

  if (!hasTransparent) return Frame.fromRgba(rect.width, rect.height, rgbaOfValues(values), speed);

  return Frame.fromIndexedPixels(rect.width, rect.height, reducedIndices(values, reduction, speed), reduction.palette, 255);
}

// More than 255 colours and transparent pixels: NeuQuant is trained with 255 colours and index
// 255 is kept for transparency alone, so that no opaque pixel can land on the transparent index
// and no transparent pixel on an opaque one. It is trained once per frame, on the rectangle's
// pixels (`reduction.source`), and the colour each value maps to is remembered, so that the
// ways of writing the frame cost one training between them and are compared on one palette.
function reducedIndices(values, reduction, speed) {
  if (reduction.quantiser === null) {
    // Trained on the pixels every way must write (opaque and not free); on all opaque ones
    // when there are none, as in a rectangle grown only to be cleared.
    const { source, free } = reduction;
    let changedCount = 0;
    let opaqueCount = 0;
    for (let q = 0; q < source.length; q++) {
      if (source[q] === 0) continue;
      opaqueCount++;
      if (free[q] === 0) changedCount++;
    }
    const onlyChanged = changedCount > 0;
    const opaque = new Int32Array(onlyChanged ? changedCount : opaqueCount);
    for (let q = 0, o = 0; q < source.length; q++) {
      if (source[q] !== 0 && (!onlyChanged || free[q] === 0)) opaque[o++] = source[q];
    }
    reduction.quantiser = new NeuQuant(speed, 255, rgbaOfValues(opaque));
    reduction.palette = Buffer.concat([reduction.quantiser.colorMapRgb(), Buffer.alloc(3)]);
  }
  const { quantiser, chosen } = reduction;
  const pixel = new Uint8Array(4);
  const indices = new Uint8Array(values.length);
  for (let q = 0; q < values.length; q++) {
    const v = values[q];
    if (v === 0) {
      indices[q] = 255;
      continue;
    }
    let i = chosen.get(v);
    if (i === undefined) {
      pixel[0] = v & 255;
      pixel[1] = (v >>> 8) & 255;
      pixel[2] = (v >>> 16) & 255;
      pixel[3] = 255;
      i = quantiser.indexOf(pixel);
      chosen.set(v, i);
    }
    indices[q] = i;
  }
  return indices;
}

// The blocks of one frame (graphic control extension, image descriptor, local colour table, image
// data), cut from a one-frame GIF that an Encoder of the rectangle's size writes.
function frameBlocks(frame, rect, delay, dispose, globalPalette) {
  frame.left = rect.left;
  frame.top = rect.top;
  frame.delay = delay;
  frame.dispose = dispose;
  const encoder = new Encoder(rect.width, rect.height, globalPalette);
  encoder.addFrame(frame);
  const gif = encoder.getBuffer();
  const flags = gif[10];
  const start = 13 + (flags & 0x80 ? 3 * (1 << ((flags & 7) + 1)) : 0);
  if (gif[start] !== 0x21 || gif[gif.length - 1] !== 0x3b) {
    throw fail('GenericFailure', 'encodeAnimation: internal error: unexpected block layout in the encoder output');
  }
  return gif.subarray(start, gif.length - 1);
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
  const pixels = width * height;

  // One global palette when all frames together have at most 255 colours, leaving one entry
  // for transparency; else a palette per frame.
  const colours = distinctColours(list, 255);
  let global = null;
  let globalPalette = null;
  if (colours !== null) {
    globalPalette = paletteOf([...colours.keys()], 1);
    global = { index: colours, transparentIndex: colours.size };
  }

  const head = new Encoder(width, height, globalPalette);
  if (repeat !== 0) head.setRepeat(repeat);
  const chunks = [head.getBuffer().subarray(0, -1)];

  let shown = new Int32Array(pixels);
  let target = normalise(list[0].rgba, new Int32Array(pixels));
  let next = list.length > 1 ? normalise(list[1].rgba, new Int32Array(pixels)) : null;
  for (let i = 0; i < list.length; i++) {
    const rect = changedRect(target, shown, next, width, height);
    const dispose = rect.clear ? DisposalMethod.Background : DisposalMethod.Keep;

    // Three ways to write the free pixels: all opaque, all transparent, and run by run; the
    // smallest frame is kept.
    const pixelsOf = rectPixels(target, shown, width, rect, global);
    const reduction = { source: pixelsOf.values, free: pixelsOf.free, quantiser: null, palette: null, chosen: new Map() };
    let best = frameBlocks(frameForPixels(pixelsOf.values, rect, global, speed, reduction), rect, list[i].delay, dispose, globalPalette);
    if (pixelsOf.freeCount > 0) {
      for (const values of [allFreeTransparent(pixelsOf), fewestChanges(pixelsOf)]) {
        const other = frameBlocks(frameForPixels(values, rect, global, speed, reduction), rect, list[i].delay, dispose, globalPalette);
        if (other.length < best.length) best = other;
      }
    }
    chunks.push(best);

    // Now the target is what the picture stands for; a Background disposal clears the rectangle.
    const previousShown = shown;
    shown = target;
    if (rect.clear) {
      for (let y = rect.top; y < rect.top + rect.height; y++) shown.fill(0, y * width + rect.left, y * width + rect.left + rect.width);
    }
    target = next;
    next = i + 2 < list.length ? normalise(list[i + 2].rgba, previousShown) : null;
  }
  chunks.push(Buffer.from([0x3b]));
  return Buffer.concat(chunks);
}

module.exports = { composeFrames, encodeAnimation };
