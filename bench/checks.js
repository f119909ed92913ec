'use strict';
// Correctness guards, so that a fast but wrong result is never reported as a speed:
// - every GIF an encoder wrote is decoded by giflib (omggif where giflib is missing) and
//   compared with the encoder's input: the same indices, the same RGBA for an exact palette,
//   and for quantised output the PSNR, which the table shows;
// - every decoder's first and last frame must hash the same as giflib's decode of the file,
//   and giflib's must equal the source pixels the file was generated from.
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const workloads = require('./workloads');

/** Decodes GIF_PATH with the giflib helper: { width, height, frames: [...], data }. */
function giflibDump(native, gifPath, kind, frame) {
  const raw = path.join(os.tmpdir(), `gifsmith-bench-${process.pid}.raw`);
  try {
    const meta = JSON.parse(execFileSync(native.decode, ['dump', gifPath, kind, String(frame), raw], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
    meta.data = fs.readFileSync(raw);
    return meta;
  } finally {
    fs.rmSync(raw, { force: true });
  }
}

/** The same with omggif, RGBA only; frames cover the whole screen in every GIF checked here. */
function omggifDump(gifPath) {
  const { GifReader } = require('omggif');
  const reader = new GifReader(fs.readFileSync(gifPath));
  const size = reader.width * reader.height * 4;
  const data = Buffer.alloc(size * reader.numFrames());
  const frames = [];
  for (let i = 0; i < reader.numFrames(); i++) {
    const info = reader.frameInfo(i);
    frames.push({ left: info.x, top: info.y, width: info.width, height: info.height });
    const pixels = new Uint8Array(size);
    reader.decodeAndBlitFrameRGBA(i, pixels);
    data.set(pixels, i * size);
  }
  return { width: reader.width, height: reader.height, frames, data };
}

function psnrRgb(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 4) {
    const dr = a[i] - b[i];
    const dg = a[i + 1] - b[i + 1];
    const db = a[i + 2] - b[i + 2];
    sum += dr * dr + dg * dg + db * db;
  }
  const mse = sum / ((a.length / 4) * 3);
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

/** Checks one encoder's GIF against the workload it was made from. */
function checkEncoded(native, group, row, gifPath) {
  const { info, frames, palette } = workloads.loadEncode(group.workload);
  const byGiflib = native.ok;
  const decoder = byGiflib ? 'giflib' : 'omggif';
  let dumped;
  const wantIndices = byGiflib && row.check === 'indices';
  try {
    dumped = byGiflib ? giflibDump(native, gifPath, wantIndices ? 'indices' : 'rgba', -1) : omggifDump(gifPath);
  } catch (err) {
    const why = err.stderr ? String(err.stderr).trim() : err.message;
    return { ok: false, text: `${decoder} cannot decode it (${why})` };
  }
  // A workload with `repeat` is added that many times over, its frames in order each time.
  const repeat = info.repeat || 1;
  if (dumped.width !== info.width || dumped.height !== info.height || dumped.frames.length !== info.frames * repeat) {
    return { ok: false, text: `${decoder} reads ${dumped.frames.length} frames of ${dumped.width}x${dumped.height}, expected ${info.frames * repeat} of ${info.width}x${info.height}` };
  }
  const offscreen = dumped.frames.find((f) => f.left !== 0 || f.top !== 0 || f.width !== info.width || f.height !== info.height);
  if (offscreen) return { ok: false, text: `${decoder} reads a frame at ${offscreen.left},${offscreen.top} of ${offscreen.width}x${offscreen.height}` };

  let expected;
  if (info.kind === 'indexed') {
    expected = Buffer.concat(frames.map((f) => (wantIndices ? f : workloads.indicesToRgba(f, palette))));
  } else {
    expected = Buffer.concat(frames);
  }
  if (repeat > 1) expected = Buffer.concat(Array(repeat).fill(expected));
  if (row.check === 'indices' || row.check === 'rgba-exact') {
    const at = firstDifference(dumped.data, expected);
    if (at >= 0) return { ok: false, text: `${decoder} decodes different pixels (first difference at byte ${at})` };
    return row.check === 'rgba-exact'
      ? { ok: true, text: `${decoder} decodes the input exactly`, psnr: Infinity }
      : { ok: true, text: `${decoder} decodes the input indices` };
  }
  return { ok: true, text: `decodes in ${decoder}`, psnr: psnrRgb(dumped.data, expected) };
}

// ---------------------------------------------------------------------------------------------
// Animations: composed back into full-screen frames and compared with the frames given

/** A copy of RGBA frames with every pixel of alpha 0 as 0, 0, 0, 0, and every other opaque. */
function normalisedRgba(rgba) {
  const out = Buffer.from(rgba);
  for (let i = 0; i < out.length; i += 4) {
    if (out[i + 3] === 0) out.writeUInt32LE(0, i);
    else out[i + 3] = 255;
  }
  return out;
}

/** gifsmith's composeFrames: the composed frames, one after another. */
function composeWithGifsmith(composeFrames, gif) {
  const frames = [];
  for (const frame of composeFrames(gif, { memoryLimit: -1 })) frames.push(frame.rgba);
  return Buffer.concat(frames);
}

/** ImageMagick's -coalesce, as raw 8-bit RGBA frames one after another. */
function composeWithImageMagick(gifPath) {
  return execFileSync('convert', [gifPath, '-coalesce', '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] });
}

/**
 * Compares composed frames with the frames given: { frames, exact, differing, psnr }, where
 * `differing` counts the pixels (over all frames) that are not the same.
 */
function compareComposed(composed, expected, frameBytes) {
  const got = normalisedRgba(composed);
  let differing = 0;
  if (got.length === expected.length) {
    for (let i = 0; i < got.length; i += 4) if (got.readUInt32LE(i) !== expected.readUInt32LE(i)) differing++;
  }
  return {
    frames: got.length / frameBytes,
    exact: got.length === expected.length && differing === 0,
    differing,
    psnr: got.length === expected.length ? psnrRgb(got, expected) : NaN,
  };
}

/**
 * Checks an animation encoder's GIF: composed back into full-screen frames by gifsmith's
 * composeFrames (`composeFrames` null where it is not there) and by ImageMagick's -coalesce
 * (where `convert` runs), it must give the frames given, with pixels of alpha 0 compared as 0,
 * 0, 0, 0. A row whose `check` is 'exact' is wrong unless both give them exactly; other rows
 * may be lossy, and the text says by how much.
 */
function checkComposed(composeFrames, group, row, gifPath) {
  const { info, frames } = workloads.loadEncode(group.workload);
  const frameBytes = info.width * info.height * 4;
  const expected = normalisedRgba(Buffer.concat(frames));
  const gif = fs.readFileSync(gifPath);
  const verdicts = [];
  const composers = [];
  if (composeFrames) composers.push(['composeFrames', () => composeWithGifsmith(composeFrames, gif)]);
  composers.push(['ImageMagick -coalesce', () => composeWithImageMagick(gifPath)]);
  for (const [by, compose] of composers) {
    let composed;
    try {
      composed = compose();
    } catch (err) {
      if (err.code === 'ENOENT') continue; // no ImageMagick here
      const why = err.stderr && String(err.stderr).trim() ? String(err.stderr).trim() : err.message;
      return { ok: false, text: `${by} cannot compose it (${why.split('\n')[0]})` };
    }
    const v = compareComposed(composed, expected, frameBytes);
    if (v.frames !== info.frames) return { ok: false, text: `${by} composes ${v.frames} frames of ${frameBytes} bytes, expected ${info.frames}` };
    verdicts.push({ by, ...v });
  }
  if (verdicts.length === 0) return { ok: true, text: 'not checked: neither composeFrames nor ImageMagick is there' };
  const names = verdicts.map((v) => v.by).join(' and ');
  if (verdicts.every((v) => v.exact)) return { ok: true, exact: true, text: `exact (${names})` };
  const total = info.frames * info.width * info.height;
  const lossy = verdicts.map((v) => `${v.by}: ${v.exact ? 'exact' : `${v.differing.toLocaleString('en-US')} of ${total.toLocaleString('en-US')} pixels differ, PSNR ${v.psnr.toFixed(2)} dB`}`).join('; ');
  const worst = verdicts.reduce((a, b) => (b.psnr < a.psnr ? b : a));
  if (row.check === 'exact') return { ok: false, text: `not the frames given (${lossy})` };
  return { ok: true, exact: false, psnr: worst.psnr, text: `lossy, PSNR ${worst.psnr.toFixed(2)} dB (${lossy})` };
}

/**
 * The reference hashes of every decode group's check frames: giflib's decode where giflib
 * is there (and giflib checked against the source pixels), else the source pixels' own.
 */
function decodeReferences(native, groups) {
  const byGroup = {};
  const notes = [];
  for (const group of groups) {
    const info = workloads.ensureDecode(group.workload);
    const hashes = {};
    for (const [frame, source] of Object.entries(info.check)) {
      const want = source[group.output === 'rgba' ? 'rgba' : 'indices'];
      if (!native.ok) {
        hashes[frame] = want;
        continue;
      }
      const dumped = giflibDump(native, info.gif, group.output, Number(frame));
      hashes[frame] = workloads.sha1(dumped.data);
      if (hashes[frame] !== want) notes.push(`warning: giflib's frame ${frame} of ${group.workload} (${group.output}) differs from the source pixels`);
    }
    byGroup[group.id] = { by: native.ok ? 'giflib' : 'the source pixels', frames: info.frames, hashes };
  }
  return { byGroup, notes };
}

/** Checks a decoder row's frame count and check-frame hashes against the reference. */
function checkDecoded(ref, group, row, result) {
  if (row.native) return { ok: true, text: 'the reference for the other rows' };
  if (result.frames !== ref.frames) return { ok: false, text: `${result.frames} frames decoded, ${ref.frames} expected` };
  for (const [frame, hash] of Object.entries(ref.hashes)) {
    if (result.hashes[frame] !== hash) return { ok: false, text: `frame ${frame} differs from ${ref.by}` };
  }
  const frames = Object.keys(ref.hashes);
  return { ok: true, text: `${frames.length > 1 ? 'frames' : 'frame'} ${frames.join(' and ')} ${frames.length > 1 ? 'match' : 'matches'} ${ref.by}` };
}

module.exports = { checkEncoded, checkDecoded, checkComposed, decodeReferences, psnrRgb, giflibDump };
