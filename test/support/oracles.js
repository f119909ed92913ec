'use strict';
// Independent decoders for the GIFs our encoder writes: giflib (through the small program
// test/oracle/gifdump.c, built on first use against Debian's libgif-dev) and ImageMagick's
// `convert`. Each helper reports why it is unavailable instead of failing, so a test can skip
// with that reason; a build that fails for any other reason is an error.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');
const source = path.join(root, 'test', 'oracle', 'gifdump.c');
const binary = path.join(root, 'build', 'oracle', 'gifdump');

let giflibState = null;

function buildGifdump() {
  const fresh =
    fs.existsSync(binary) && fs.statSync(binary).mtimeMs >= fs.statSync(source).mtimeMs;
  if (fresh) return { ok: true };
  fs.mkdirSync(path.dirname(binary), { recursive: true });
  // Build beside the target and rename, so a concurrent run never sees half a binary.
  const temp = `${binary}.${process.pid}.tmp`;
  const cc = process.env.CC || 'cc';
  const r = spawnSync(cc, ['-O2', '-Wall', source, '-lgif', '-o', temp], { encoding: 'utf8' });
  if (r.error) return { ok: false, reason: `no C compiler (${cc}): ${r.error.message}` };
  if (r.status !== 0) {
    fs.rmSync(temp, { force: true });
    if (/gif_lib\.h/.test(r.stderr) || /cannot find -lgif/.test(r.stderr)) {
      return { ok: false, reason: 'giflib is not installed (apt-get install libgif-dev)' };
    }
    throw new Error(`building the giflib oracle failed:\n${r.stderr}`);
  }
  fs.renameSync(temp, binary);
  return { ok: true };
}

// Why giflib cannot be used here, or null when it can.
function giflibMissing() {
  if (giflibState === null) giflibState = buildGifdump();
  return giflibState.ok ? null : giflibState.reason;
}

// What giflib's DGifSlurp reads from `gif`: the JSON object that gifdump prints, with the
// hex fields turned into Buffers (colour tables as `rgb`, frame indices as `indices`).
function giflibDump(gif) {
  const missing = giflibMissing();
  if (missing) throw new Error(missing);
  const r = spawnSync(binary, [], { input: gif, maxBuffer: 1 << 30 });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`gifdump exited with ${r.status}: ${r.stderr}`);
  const dump = JSON.parse(r.stdout.toString('latin1'));
  const table = (map) => (map ? { ...map, rgb: Buffer.from(map.rgb, 'hex') } : null);
  dump.globalColorMap = table(dump.globalColorMap);
  for (const frame of dump.frames) {
    frame.localColorMap = table(frame.localColorMap);
    frame.indices = frame.indices === null ? null : Buffer.from(frame.indices, 'hex');
    for (const ext of frame.extensions) ext.data = Buffer.from(ext.data, 'hex');
  }
  return dump;
}

let convertState = null;

function imageMagickMissing() {
  if (convertState === null) {
    const r = spawnSync('convert', ['-version'], { encoding: 'utf8' });
    convertState =
      r.error || r.status !== 0 || !/ImageMagick/.test(r.stdout)
        ? 'ImageMagick is not installed (apt-get install imagemagick)'
        : '';
  }
  return convertState || null;
}

// Runs `convert gif:- [options] rgba:-` and returns the raw RGBA bytes it writes, or throws
// with its diagnostics.
function imageMagickRgba(gif, options = []) {
  const r = spawnSync('convert', ['gif:-', ...options, '-depth', '8', 'rgba:-'], {
    input: gif,
    maxBuffer: 1 << 30,
  });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`convert failed (${r.status}): ${r.stderr}`);
  return { rgba: r.stdout, stderr: r.stderr.toString() };
}

module.exports = { giflibMissing, giflibDump, imageMagickMissing, imageMagickRgba };
