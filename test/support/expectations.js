'use strict';
// What the encoder must write for RGBA pixels, computed here independently of the module's
// conversion: the exact sorted palette for up to 256 colours, and for more the answers of a
// NeuQuant object trained the same way.
const { NeuQuant } = require('../..');
const { reduceAlpha } = require('./frames');

// A palette padded to the colour table that holds it: its whole colours, then black entries
// up to the next power of two (at least 2).
function colourTable(palette) {
  const colours = Math.floor(palette.length / 3);
  let entries = 2;
  while (entries < colours) entries *= 2;
  return Buffer.concat([palette.subarray(0, 3 * colours), Buffer.alloc(3 * (entries - colours))]);
}

const compareRgba = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2] || a[3] - b[3];

// What an exact palette must be: the distinct colours (alpha reduced to 0 or 255) sorted by
// red, green, blue, alpha; each pixel's index its colour's position.
function exactExpectation(rgba) {
  const reduced = reduceAlpha(rgba);
  const keys = new Map();
  for (let i = 0; i < reduced.length; i += 4) keys.set(reduced.readUInt32BE(i), [...reduced.subarray(i, i + 4)]);
  const sorted = [...keys.values()].sort(compareRgba);
  const position = new Map(sorted.map((c, i) => [Buffer.from(c).readUInt32BE(0), i]));
  const indices = Buffer.alloc(reduced.length / 4);
  let transparent = null;
  for (let i = 0; i < indices.length; ++i) {
    indices[i] = position.get(reduced.readUInt32BE(4 * i));
    if (reduced[4 * i + 3] === 0) transparent = indices[i];
  }
  return { palette: Buffer.from(sorted.flatMap((c) => c.slice(0, 3))), indices, transparent };
}

// What the NeuQuant path must give: a quantiser trained like the encoder's (256 colours at
// the frame's speed on the alpha-reduced pixels), its map as the palette, and for every pixel
// the index its search chooses.
// More than 256 colours: without alpha-0 pixels, NeuQuant with 256 colours trained on every
// pixel and its search; with them, 255 colours trained on the opaque pixels only, and index 255
// (whose entry is the last alpha-0 pixel's colour) for every alpha-0 pixel.
function quantisedExpectation(rgba, speed) {
  const reduced = reduceAlpha(rgba);
  const count = reduced.length / 4;
  const opaque = [];
  let clear = null;
  for (let i = 0; i < count; ++i) {
    if (reduced[4 * i + 3] === 0) clear = reduced.subarray(4 * i, 4 * i + 3);
    else opaque.push(reduced.subarray(4 * i, 4 * i + 4));
  }
  const quantiser = new NeuQuant(speed, clear ? 255 : 256, Buffer.concat(opaque));
  const indices = Buffer.alloc(count);
  for (let i = 0; i < count; ++i) {
    const pixel = reduced.subarray(4 * i, 4 * i + 4);
    indices[i] = pixel[3] === 0 ? 255 : quantiser.indexOf(pixel);
  }
  const map = quantiser.colorMapRgb();
  const palette = clear ? Buffer.concat([map, clear]) : map;
  return { palette, indices, transparent: clear ? 255 : null, quantiser };
}

// The number of distinct colours after the alpha reduction.
function distinctCount(rgba) {
  const reduced = reduceAlpha(rgba);
  const keys = new Set();
  for (let i = 0; i < reduced.length; i += 4) keys.add(reduced.readUInt32BE(i));
  return keys.size;
}

// The written frame for RGBA pixels: exact up to 256 colours, quantised beyond.
function rgbaExpectation(rgba, speed = 10) {
  return distinctCount(rgba) <= 256 ? exactExpectation(rgba) : quantisedExpectation(rgba, speed);
}

module.exports = { colourTable, exactExpectation, quantisedExpectation, rgbaExpectation, distinctCount };
