#!/usr/bin/env node
'use strict';
// Prints a table of a GIF's logical screen and frames:
//   node examples/gif-info.js file.gif
// Frames are described without decoding their pixels (Decoder.nextFrameInfo).
const fs = require('node:fs');
const { Decoder, DisposalMethod } = require('gifsmith');

const file = process.argv[2];
if (!file) {
  console.error('usage: node examples/gif-info.js file.gif');
  process.exit(2);
}

const disposalName = Object.fromEntries(Object.entries(DisposalMethod).map(([name, value]) => [value, name]));
const decoder = new Decoder(fs.readFileSync(file));
const colours = (palette) => (palette === null ? 0 : palette.length / 3);
const loops = decoder.loops === -1 ? 'forever' : decoder.loops === 0 ? 'no (plays once)' : `${decoder.loops} times`;

console.log(`${file}`);
console.log(`screen      ${decoder.width}x${decoder.height}`);
console.log(`palette     ${decoder.globalPalette === null ? 'none' : `${colours(decoder.globalPalette)} colours (global)`}`);
console.log(`background  ${decoder.bgColor === null ? 'none' : `index ${decoder.bgColor}`}`);
console.log(`loops       ${loops}`);
console.log('');

const rows = [['frame', 'size', 'at', 'delay', 'disposal', 'transparent', 'palette']];
let total = 0;
for (let i = 0, f = decoder.nextFrameInfo(); f !== null; i++, f = decoder.nextFrameInfo()) {
  total += f.delay;
  rows.push([
    String(i),
    `${f.width}x${f.height}`,
    `${f.left},${f.top}`,
    `${f.delay * 10} ms`,
    disposalName[f.dispose],
    f.transparent === null ? '-' : `index ${f.transparent}`,
    f.palette === null ? `global ${colours(decoder.globalPalette)}` : `local ${colours(f.palette)}`,
  ]);
}
const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
for (const r of rows) console.log(r.map((cell, c) => cell.padEnd(widths[c])).join('  ').trimEnd());
console.log('');
console.log(`${rows.length - 1} frames, ${total * 10} ms in all`);
