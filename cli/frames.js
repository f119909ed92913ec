'use strict';
// gifsmith frames FILE DIR: every frame composed as a browser shows it, written as PNG.
const path = require('node:path');
const { parse } = require('./args');
const { usageError, CliError, firstLine } = require('./errors');
const { readGif, writeFile, makeDir } = require('./files');
const { progress } = require('./progress');

const help = `usage: gifsmith frames FILE DIR

Composes each frame of the GIF FILE as a browser shows it (disposal and transparency applied,
on a canvas that starts transparent) and writes it to DIR as NAME-000.png, NAME-001.png, ...
(full-screen RGBA PNGs). DIR is created when it does not exist.

  -h, --help  this help`;

function run(argv, io) {
  const { values, positionals } = parse('frames', argv, { options: {} });
  if (values.help) return io.out(help);
  if (positionals.length !== 2) {
    throw usageError(`frames: expected FILE and DIR, got ${positionals.length} argument(s) (usage: gifsmith frames FILE DIR)`);
  }
  const [file, dir] = positionals;
  const bytes = readGif('frames', file);
  const gifsmith = io.gifsmith();
  const { composeFrames } = require('../animation.js');
  const { PNG } = require('pngjs');

  // A quick pass over the frame headers gives the count for the progress bar.
  let total = 0;
  try {
    const decoder = new gifsmith.Decoder(bytes);
    while (decoder.nextFrameInfo() !== null) total++;
  } catch {
    total = 0; // the composing pass below reports the fault, after the frames before it
  }
  makeDir('frames', dir);
  const base = path.basename(file, path.extname(file));
  const bar = progress('frames', total);
  let written = 0;
  try {
    for (const { rgba, width, height, index } of composeFrames(bytes)) {
      const png = new PNG({ width, height });
      rgba.copy(png.data);
      writeFile('frames', path.join(dir, `${base}-${String(index).padStart(3, '0')}.png`), PNG.sync.write(png));
      written++;
      bar.tick();
    }
  } catch (err) {
    bar.done();
    if (err instanceof CliError) throw err;
    throw new CliError(`frames: ${file}: ${firstLine(err)} (after ${written} frames written)`);
  }
  bar.done();
  io.out(`${written} frames written to ${dir}`);
  return 0;
}

module.exports = { summary: 'write the composed frames of a GIF as PNG files', help, run };
