'use strict';
// gifsmith info FILE...: the screen, loop count, palettes and every frame of GIFs, read without
// decoding pixels (Decoder.nextFrameInfo).
const { parse } = require('./args');
const { usageError, CliError, firstLine } = require('./errors');
const { readGif } = require('./files');

const help = `usage: gifsmith info [--json] FILE...

Prints each GIF's screen size, background, loop count, global palette, frame count and total
duration, then one line per frame: size, position, delay, disposal, transparent index and
palette. Frames are described without decoding their pixels.

  --json      one JSON array with an object per file instead of the text tables
  -h, --help  this help`;

const spec = { options: { json: { type: 'boolean' } } };

const colours = (palette) => (palette === null ? null : palette.length / 3);

function describeGif(file, bytes, gifsmith) {
  const disposalName = Object.fromEntries(Object.entries(gifsmith.DisposalMethod).map(([n, v]) => [v, n]));
  let decoder;
  const frames = [];
  try {
    decoder = new gifsmith.Decoder(bytes);
    for (let f = decoder.nextFrameInfo(); f !== null; f = decoder.nextFrameInfo()) {
      frames.push({
        width: f.width,
        height: f.height,
        left: f.left,
        top: f.top,
        delay: f.delay,
        dispose: disposalName[f.dispose] ?? f.dispose,
        transparent: f.transparent,
        interlaced: f.interlaced,
        localPaletteColors: colours(f.palette),
      });
    }
  } catch (err) {
    const where = decoder ? ` (after ${frames.length} frames)` : '';
    throw new CliError(`info: ${file}: ${firstLine(err)}${where}`);
  }
  return {
    file,
    width: decoder.width,
    height: decoder.height,
    background: decoder.bgColor,
    loops: decoder.loops,
    globalPaletteColors: colours(decoder.globalPalette),
    frameCount: frames.length,
    // Delays are in hundredths of a second.
    duration: frames.reduce((sum, f) => sum + f.delay, 0),
    transparent: frames.some((f) => f.transparent !== null),
    frames,
  };
}

function text(info) {
  const loops = info.loops === -1 ? 'forever' : info.loops === 0 ? 'no (plays once)' : `${info.loops} times`;
  const lines = [
    info.file,
    `screen      ${info.width}x${info.height}`,
    `palette     ${info.globalPaletteColors === null ? 'none' : `${info.globalPaletteColors} colours (global)`}`,
    `background  ${info.background === null ? 'none' : `index ${info.background}`}`,
    `loops       ${loops}`,
    `frames      ${info.frameCount}, ${info.duration * 10} ms in all`,
    `transparent ${info.transparent ? 'yes' : 'no'}`,
  ];
  if (info.frames.length) {
    const rows = [['frame', 'size', 'at', 'delay', 'disposal', 'transparent', 'palette']];
    info.frames.forEach((f, i) => {
      rows.push([
        String(i),
        `${f.width}x${f.height}`,
        `${f.left},${f.top}`,
        `${f.delay * 10} ms`,
        String(f.dispose),
        f.transparent === null ? '-' : `index ${f.transparent}`,
        f.localPaletteColors === null ? 'global' : `local ${f.localPaletteColors}`,
      ]);
    });
    const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
    lines.push('');
    for (const r of rows) lines.push(r.map((cell, c) => cell.padEnd(widths[c])).join('  ').trimEnd());
  }
  return lines.join('\n');
}

function run(argv, io) {
  const { values, positionals } = parse('info', argv, spec);
  if (values.help) return io.out(help);
  if (positionals.length === 0) throw usageError('info: no FILE given (usage: gifsmith info [--json] FILE...)');
  const gifsmith = io.gifsmith();
  const results = [];
  let failed = 0;
  for (const file of positionals) {
    try {
      results.push(describeGif(file, readGif('info', file), gifsmith));
    } catch (err) {
      // The other files are still described; the exit status says that one failed.
      if (!(err instanceof CliError)) throw err;
      io.err(`gifsmith ${err.message}`);
      failed++;
    }
  }
  if (values.json) io.out(JSON.stringify(results, null, 2));
  else if (results.length) io.out(results.map(text).join('\n\n'));
  return failed ? 1 : 0;
}

module.exports = { summary: 'describe GIFs: screen, frames, loops, delays, palettes', help, run };
