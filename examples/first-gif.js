'use strict';
// A first run: make a 2 x 2 frame from RGBA pixels, then look at it.
const { Frame, DisposalMethod, rgbaToHex, indexedToHex } = require('..');

const pixels = Buffer.from([
  255, 0, 0, 255,    0, 255, 0, 255, // red, green
  0, 0, 255, 255,    255, 255, 255, 0, // blue, transparent white
]);
const frame = Frame.fromRgba(2, 2, pixels);
frame.delay = 50; // hundredths of a second
frame.dispose = DisposalMethod.Background;

console.log('frame', {
  width: frame.width,
  height: frame.height,
  delay: frame.delay,
  dispose: frame.dispose,
  transparent: frame.transparent,
  interlaced: frame.interlaced,
  bytes: frame.buffer.length,
});
console.log('colours', rgbaToHex(frame.buffer, false, true));

// The same picture as palette indices, with index 3 transparent.
const palette = Buffer.from([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]);
const indexed = Frame.fromIndexedPixels(2, 2, Buffer.from([0, 1, 2, 3]), palette, 3);
console.log('indexed colours', indexedToHex(indexed.buffer, indexed.palette, indexed.transparent));
