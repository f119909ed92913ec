#!/usr/bin/env node
'use strict';
// Composes a GIF's frames as a browser shows them and writes each one out:
//   node examples/compose.js file.gif [out-dir]
// as PNG files when the npm package pngjs is installed, else as raw RGBA files
// (width x height x 4 bytes; the size is printed).
const fs = require('node:fs');
const path = require('node:path');
const { composeFrames } = require('gifsmith/animation');

const [file, outDir = 'frames'] = process.argv.slice(2);
if (!file) {
  console.error('usage: node examples/compose.js file.gif [out-dir]');
  process.exit(2);
}

let PNG = null;
try {
  ({ PNG } = require('pngjs'));
} catch {
  console.log('pngjs is not installed: writing raw RGBA files');
}

fs.mkdirSync(outDir, { recursive: true });
const base = path.basename(file, path.extname(file));
let count = 0;
for (const { rgba, width, height, delay, index } of composeFrames(fs.readFileSync(file))) {
  const name = path.join(outDir, `${base}-${String(index).padStart(3, '0')}.${PNG ? 'png' : 'rgba'}`);
  if (PNG) {
    const png = new PNG({ width, height });
    rgba.copy(png.data);
    fs.writeFileSync(name, PNG.sync.write(png));
  } else {
    fs.writeFileSync(name, rgba);
  }
  console.log(`${name}  ${width}x${height}  ${delay * 10} ms`);
  count++;
}
console.log(`${count} frames written to ${outDir}`);
