'use strict';
// gifsmith make PNG... -o OUT.gif: an animation from PNG frames, through encodeAnimation.
const { parse } = require('./args');
const { usageError, CliError, firstLine } = require('./errors');
const { readFile, writeFile } = require('./files');
const { progress } = require('./progress');

const help = `usage: gifsmith make PNG... -o OUT.gif [--delay N] [--loop N|forever] [--speed N]

Makes an animated GIF with one frame per PNG, in the order given. All PNGs must have the size
of the first. Each frame stores only what changed since the one before; colours are reduced
with NeuQuant only for frames of more than 256 colours.

  -o, --output FILE  the GIF to write (required)
  --delay N          hundredths of a second each frame is shown, 0 to 65535 (default 10)
  --loop N           how often the animation repeats: 'forever' (default), 0 to play once,
                     or 1 to 32767
  --speed N          NeuQuant sample factor for frames of many colours, 1 (best) to 30
                     (fastest) (default 10)
  -h, --help         this help`;

const spec = {
  options: {
    output: { short: 'o' },
    delay: { int: [0, 65535] },
    loop: { int: [0, 32767], words: { forever: -1 } },
    speed: { int: [1, 30] },
  },
};

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function readPng(file, PNG) {
  const bytes = readFile('make', file);
  if (!bytes.subarray(0, 8).equals(PNG_SIGNATURE)) throw new CliError(`make: ${file}: not a PNG file`);
  try {
    // pngjs gives 8-bit RGBA whatever the PNG's colour type and depth.
    return PNG.sync.read(bytes);
  } catch (err) {
    // pngjs reports a file that ends early as reads left waiting on a finished stream.
    const reason = /finished stream/.test(firstLine(err)) ? 'the file ends early' : firstLine(err);
    throw new CliError(`make: ${file}: not a readable PNG (${reason})`);
  }
}

function run(argv, io) {
  const { values, positionals } = parse('make', argv, spec);
  if (values.help) return io.out(help);
  if (positionals.length === 0) throw usageError('make: no PNG given (usage: gifsmith make PNG... -o OUT.gif)');
  if (!values.output) throw usageError('make: no output given: add -o OUT.gif');
  const { PNG } = require('pngjs');
  io.gifsmith();
  const { encodeAnimation } = require('../animation.js');

  const bar = progress('make', positionals.length);
  const frames = [];
  let first;
  try {
    for (const file of positionals) {
      const png = readPng(file, PNG);
      first = first || { file, width: png.width, height: png.height };
      if (png.width !== first.width || png.height !== first.height) {
        throw new CliError(`make: ${file} is ${png.width}x${png.height}, but the first frame ${first.file} is ${first.width}x${first.height}`);
      }
      frames.push({ rgba: png.data });
      bar.tick();
    }
  } finally {
    bar.done();
  }
  let gif;
  try {
    gif = encodeAnimation(frames, {
      width: first.width,
      height: first.height,
      ...(values.delay !== undefined ? { delay: values.delay } : {}),
      ...(values.loop !== undefined ? { repeat: values.loop } : {}),
      ...(values.speed !== undefined ? { speed: values.speed } : {}),
    });
  } catch (err) {
    throw new CliError(`make: ${firstLine(err)}`);
  }
  writeFile('make', values.output, gif);
  io.out(`${values.output}: ${frames.length} frames, ${first.width}x${first.height}, ${gif.length} bytes`);
  return 0;
}

module.exports = { summary: 'make an animated GIF from PNG frames', help, run };
