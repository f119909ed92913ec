#!/usr/bin/env node
'use strict';
// Makes an animated GIF from generated frames and writes it to a file:
//   node examples/make-animation.js [out.gif]
// Frame 1 is a smooth colour field with thousands of colours (reduced to 256 with NeuQuant),
// frame 2 has a transparent hole, frames 3 and 4 are flat graphics (written with an exact
// palette). The animation loops three times.
const fs = require('node:fs');
const { Encoder, Frame, DisposalMethod } = require('gifsmith');

const out = process.argv[2] ?? 'animation.gif';
const width = 160;
const height = 120;

function frame(paint) {
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rgba.set(paint(x, y), (y * width + x) * 4);
  }
  return rgba;
}

const ring = (x, y, r0, r1) => {
  const d = Math.hypot(x - width / 2, y - height / 2);
  return d >= r0 && d < r1;
};

const frames = [
  // More than 256 colours: a smooth field of red, green and blue.
  { rgba: frame((x, y) => [(x * 255) / width, (y * 255) / height, 255 - ((x + y) * 255) / (width + height), 255]), delay: 80 },
  // Transparency: a hole through which the page behind the image shows.
  { rgba: frame((x, y) => (ring(x, y, 0, 30) ? [0, 0, 0, 0] : [250, 200, 40, 255])), delay: 60 },
  // Flat graphics.
  { rgba: frame((x, y) => (ring(x, y, 20, 45) ? [200, 30, 60, 255] : [240, 240, 240, 255])), delay: 40 },
  { rgba: frame((x, y) => (ring(x, y, 35, 60) ? [30, 90, 200, 255] : [240, 240, 240, 255])), delay: 40 },
];

const encoder = new Encoder(width, height);
encoder.setRepeat(3); // loop three times; -1 would loop forever, 0 plays once
for (const { rgba, delay } of frames) {
  const f = Frame.fromRgba(width, height, rgba, 10); // speed 10: NeuQuant's sample factor
  f.delay = delay; // hundredths of a second
  f.dispose = DisposalMethod.Background; // clear before the next frame, so the hole stays clear
  encoder.addFrame(f);
}
const gif = encoder.getBuffer();
fs.writeFileSync(out, gif);
console.log(`wrote ${out}: ${width}x${height}, ${frames.length} frames, ${gif.length} bytes`);
