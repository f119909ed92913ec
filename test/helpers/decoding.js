'use strict';
// Shared pieces of the decoder tests: option building, reading a stream to its end, and the
// set of failure reasons the reader may report.

const { DecodeOptions, ColorOutput } = require('../..');

// Every reason the reader reports, with the name each error carries as its `reason` property.
// "odd-sized buffer" is absent on purpose: frames of width or height 0 decode to an empty
// buffer, so that failure cannot arise.
const REASON_NAMES = new Map([
  ['malformed GIF header', 'MalformedHeader'],
  ['unexpected end of file', 'UnexpectedEof'],
  ['unknown block type encountered', 'UnknownBlock'],
  ['control extension has wrong length', 'ControlExtensionLength'],
  ['memory limit reached', 'MemoryLimit'],
  ['frame descriptor is out-of-bounds', 'FrameOutOfBounds'],
  ['no color table available for current frame', 'NoColorTable'],
  ['invalid minimal code size', 'InvalidMinCodeSize'],
  ['image is too large', 'TooLarge'],
  ['invalid code in LZW stream', 'InvalidLzwCode'],
  ['no end code in lzw stream', 'NoEndCode'],
  ['image truncated', 'ImageTruncated'],
  ['out of memory', 'OutOfMemory'],
]);
const REASONS = new Set(REASON_NAMES.keys());

const CREATE_PREFIX = 'Failed to create a GIF decoder: ';
const FRAME_PREFIX = 'Failed to get next frame info: ';

// A DecodeOptions from a plain description: { rgba, limit, consistency, endCode, unknown, skip }.
function options({ rgba = false, limit, consistency, endCode, unknown, skip } = {}) {
  const o = new DecodeOptions();
  if (rgba) o.setColorOutput(ColorOutput.Rgba);
  if (limit !== undefined) o.setMemoryLimit(limit);
  if (consistency !== undefined) o.checkFrameConsistency(consistency);
  if (endCode !== undefined) o.checkLzwEndCode(endCode);
  if (unknown !== undefined) o.allowUnknownBlocks(unknown);
  if (skip !== undefined) o.skipFrameDecoding(skip);
  return o;
}

// Strips `prefix` from an error message and checks that the rest is a known reason, that the
// error is a GenericFailure and that its `reason` property names that reason; returns the reason.
function reasonOf(error, prefix) {
  if (!(error instanceof Error)) throw new Error(`not an Error: ${error}`);
  if (!error.message.startsWith(prefix)) throw new Error(`unexpected message: ${error.message}`);
  const reason = error.message.slice(prefix.length);
  if (!REASONS.has(reason)) throw new Error(`unknown reason: ${reason}`);
  if (error.code !== 'GenericFailure') throw new Error(`unexpected code ${error.code} for ${error.message}`);
  if (error.reason !== REASON_NAMES.get(reason)) throw new Error(`reason property ${error.reason} for ${error.message}`);
  return reason;
}

// Opens `data` and calls `method` (a name, or a function of the call number giving one) until it
// returns null or throws. Returns { created, frames, reason, stage } where stage is 'create',
// 'frame' or null; every thrown error must carry its operation's prefix and a known reason.
// `maxCalls` bounds the walk: a reader must end every stream.
function readAll(data, opts, method = 'readNextFrame', maxCalls = 100000) {
  let decoder;
  try {
    decoder = opts ? opts.readInfo(data) : new (require('../..').Decoder)(data);
  } catch (e) {
    return { created: false, decoder: null, frames: [], reason: reasonOf(e, CREATE_PREFIX), stage: 'create' };
  }
  const frames = [];
  for (let i = 0; i < maxCalls; i++) {
    const name = typeof method === 'function' ? method(i) : method;
    let frame;
    try {
      frame = decoder[name]();
    } catch (e) {
      return { created: true, decoder, frames, reason: reasonOf(e, FRAME_PREFIX), stage: 'frame' };
    }
    if (frame === null) return { created: true, decoder, frames, reason: null, stage: null };
    frames.push(frame);
  }
  throw new Error(`no end after ${maxCalls} calls`);
}

// The fields of a Frame as a plain object (buffer as hex), for deep comparisons.
function frameFields(f) {
  return {
    left: f.left,
    top: f.top,
    width: f.width,
    height: f.height,
    delay: f.delay,
    dispose: f.dispose,
    transparent: f.transparent,
    needsUserInput: f.needsUserInput,
    interlaced: f.interlaced,
    palette: f.palette === null ? null : f.palette.toString('hex'),
    buffer: f.buffer.toString('hex'),
  };
}

module.exports = { REASONS, REASON_NAMES, CREATE_PREFIX, FRAME_PREFIX, options, reasonOf, readAll, frameFields };
