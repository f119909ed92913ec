'use strict';
// Helpers shared by the encoding tests: deterministic pixel data, reading back what an
// encoder wrote with the module's own Decoder, and a full snapshot of a Frame's fields.
const { Decoder, DecodeOptions, ColorOutput } = require('../..');

// mulberry32: a tiny seeded generator, so every run sees the same "random" pixels.
function rng(seed) {
  let a = seed >>> 0;
  return function next() {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomBytes(count, seed, below = 256) {
  const next = rng(seed);
  const out = Buffer.alloc(count);
  for (let i = 0; i < count; ++i) out[i] = Math.floor(next() * below);
  return out;
}

// Every frame of a GIF, decoded by the module's Decoder with palette-index output.
function decodeIndexed(gif) {
  const options = new DecodeOptions();
  options.setColorOutput(ColorOutput.IndexedPixels);
  const decoder = options.readInfo(gif);
  const frames = [];
  for (let f = decoder.readNextFrame(); f !== null; f = decoder.readNextFrame()) frames.push(f);
  return { decoder, frames };
}

// Every field a Frame shows, as plain values, to compare a frame before and after a call.
function snapshot(frame) {
  return {
    delay: frame.delay,
    dispose: frame.dispose,
    transparent: frame.transparent,
    needsUserInput: frame.needsUserInput,
    top: frame.top,
    left: frame.left,
    width: frame.width,
    height: frame.height,
    interlaced: frame.interlaced,
    buffer: frame.buffer.toString('hex'),
    palette: frame.palette === null ? null : frame.palette.toString('hex'),
  };
}

// RGBA pixels reduced to two alpha levels, as the encoder does before it builds a palette:
// alpha 0 stays 0, anything else becomes 255.
function reduceAlpha(rgba) {
  const out = Buffer.from(rgba);
  for (let i = 3; i < out.length; i += 4) if (out[i] !== 0) out[i] = 255;
  return out;
}

function rgbToRgba(rgb) {
  const out = Buffer.alloc((rgb.length / 3) * 4);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
    out[j] = rgb[i];
    out[j + 1] = rgb[i + 1];
    out[j + 2] = rgb[i + 2];
    out[j + 3] = 255;
  }
  return out;
}

module.exports = { rng, randomBytes, decodeIndexed, snapshot, reduceAlpha, rgbToRgba };
