'use strict';
// Shared pieces of the decoder tests: option building, reading a stream to its end, and the
// set of failure reasons the reader may report.

const { DecodeOptions, ColorOutput } = require('../..');

// Every reason the reader reports. "odd-sized buffer" is absent on purpose: frames of width or
// height 0 decode to an empty buffer, so that failure cannot arise.
const REASONS = new Set([
  'malformed GIF header',
  'unexpected end of file',
  'unknown block type encountered',
  'control extension has wrong length',
  'memory limit reached',
  'frame descriptor is out-of-bounds',
  'no color table available for current frame',
  'invalid minimal code size',
  'image is too large',
  'invalid code in LZW stream',
  'no end code in lzw stream',
  'image truncated',
  'out of memory',
]);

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

// Strips `prefix` from an error message and checks that the rest is a known reason and that the
// error is a GenericFailure; returns the reason.
function reasonOf(error, prefix) {
  if (!(error instanceof Error)) throw new Error(`not an Error: ${error}`);
  if (!error.message.startsWith(prefix)) throw new Error(`unexpected message: ${error.message}`);
  const reason = error.message.slice(prefix.length);
  if (!REASONS.has(reason)) throw new Error(`unknown reason: ${reason}`);
  if (error.code !== 'GenericFailure') throw new Error(`unexpected code ${error.code} for ${error.message}`);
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

module.exports = { REASONS, CREATE_PREFIX, FRAME_PREFIX, options, reasonOf, readAll, frameFields };
