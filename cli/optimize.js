'use strict';
// gifsmith optimize IN -o OUT: a GIF re-encoded smaller through optimize, lossless unless asked.
const { parse } = require('./args');
const { usageError, CliError, firstLine } = require('./errors');
const { readGif, writeFile } = require('./files');

const DITHER = ['none', 'floyd-steinberg', 'ordered'];

const help = `usage: gifsmith optimize IN.gif -o OUT.gif [--lossy N] [--colors N] [--dither MODE] [--tolerance N]

Re-encodes a GIF so that each frame stores only what changed, keeping its loop count, delays
and what it shows. Lossless unless --lossy, --colors or --tolerance say otherwise; the output
is never larger than the input (the input is written unchanged when it cannot be made smaller).

  -o, --output FILE  the GIF to write (required)
  --lossy N          how far LZW may stretch a match over pixels that differ a little, 0
                     (lossless, the default) to 200
  --colors N         the most colours a frame's palette may have, 2 to 256 (default 256)
  --dither MODE      ${DITHER.join(', ')} (default none), for frames whose colours are reduced
  --tolerance N      the largest per-channel difference with which a pixel still counts as
                     unchanged, 0 (the default) to 255
  -h, --help         this help`;

const spec = {
  options: {
    output: { short: 'o' },
    lossy: { int: [0, 200] },
    colors: { int: [2, 256] },
    dither: {},
    tolerance: { int: [0, 255] },
  },
};

function run(argv, io) {
  const { values, positionals } = parse('optimize', argv, spec);
  if (values.help) return io.out(help);
  if (positionals.length === 0) throw usageError('optimize: no GIF given (usage: gifsmith optimize IN.gif -o OUT.gif)');
  if (positionals.length > 1) throw usageError(`optimize: one GIF at a time, got ${positionals.length}`);
  if (!values.output) throw usageError('optimize: no output given: add -o OUT.gif');
  if (values.dither !== undefined && !DITHER.includes(values.dither)) {
    throw usageError(`optimize: --dither must be one of ${DITHER.join(', ')}, not '${values.dither}'`);
  }
  const [file] = positionals;
  const input = readGif('optimize', file);
  io.gifsmith();
  const { optimize } = require('../animation.js');
  const options = {};
  for (const name of ['lossy', 'colors', 'dither', 'tolerance']) if (values[name] !== undefined) options[name] = values[name];
  let output;
  try {
    output = optimize(input, options);
  } catch (err) {
    throw new CliError(`optimize: ${file}: ${firstLine(err)}`);
  }
  writeFile('optimize', values.output, output);
  const ratio = input.length === 0 ? 1 : output.length / input.length;
  io.out(`${values.output}: ${output.length} bytes (${(ratio * 100).toFixed(1)}% of ${input.length})`);
  return 0;
}

module.exports = { summary: 'make a GIF smaller, lossless unless asked', help, run };
