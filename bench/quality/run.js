'use strict';
// The quality and size figures of gifsmith/animation, side by side with pngquant and gifsicle
// in one run (called by bench/run.js, or alone: `node bench/quality/run.js`, with `--quantize`
// for the quantize table alone):
//   - quantize on the three photographs: PSNR without dithering against pngquant --nofs
//     --speed 1, PSNR after a Gaussian blur of radius 1 with Floyd-Steinberg against pngquant's
//     default (dithered) output, time against today's reduction (NeuQuant at sample factor 10
//     and mapping) and the mapping step's speed, both from mapping.cpp over the core library;
//   - optimize, lossless, on the corpus animations and the bench's screen recording against
//     gifsicle -O3 (bytes, time), with every composed frame checked identical;
//   - optimize with lossy 80 against gifsicle -O3 --lossy=80: bytes and PSNR of the composed
//     frames against the original's;
//   - a 20-frame moving box over a photograph with ordered dithering against no dithering.
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { ROOT } = require('../lib');
const workloads = require('../workloads');

const BUILD = path.join(ROOT, 'build');
const CACHE = path.join(BUILD, 'bench-cache', 'quality');
const PHOTOS = ['astronaut', 'coffee', 'chelsea'];

function findDir(env, relative, marker) {
  return [process.env[env], path.resolve(ROOT, relative)].filter(Boolean).find((d) => fs.existsSync(path.join(d, marker))) || null;
}
const has = (tool, args) => spawnSync(tool, args).status === 0;
const fmt = (n, d = 2) => (Number.isFinite(n) ? n.toFixed(d) : 'n/a');

function rgbOf(rgba) {
  const out = new Float64Array((rgba.length / 4) * 3);
  for (let i = 0; i < rgba.length / 4; i++) {
    const a = rgba[4 * i + 3];
    for (let c = 0; c < 3; c++) out[3 * i + c] = a ? rgba[4 * i + c] : 0;
  }
  return out;
}
function blur(rgb, width) {
  const height = rgb.length / 3 / width;
  const pass = (data, dx, dy) => {
    const out = new Float64Array(data.length);
    const at = (x, y, c) => data[3 * (Math.min(height - 1, Math.max(0, y)) * width + Math.min(width - 1, Math.max(0, x))) + c];
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) for (let c = 0; c < 3; c++) {
      out[3 * (y * width + x) + c] = (at(x - dx, y - dy, c) + 2 * at(x, y, c) + at(x + dx, y + dy, c)) / 4;
    }
    return out;
  };
  return pass(pass(rgb, 1, 0), 0, 1);
}
function squaredError(a, b) {
  let se = 0;
  for (let i = 0; i < a.length; i++) se += (a[i] - b[i]) ** 2;
  return se;
}
const psnrOf = (se, n) => 10 * Math.log10((255 * 255) / (se / n));
function pictureOf(q) {
  const out = Buffer.alloc(q.indices.length * 4);
  for (let i = 0; i < q.indices.length; i++) {
    const k = q.indices[i];
    out[4 * i] = q.palette[3 * k]; out[4 * i + 1] = q.palette[3 * k + 1]; out[4 * i + 2] = q.palette[3 * k + 2]; out[4 * i + 3] = 255;
  }
  return out;
}
function fastest(fn, reps = 5) {
  let best = Infinity;
  let value;
  for (let i = 0; i < reps; i++) {
    const t = process.hrtime.bigint();
    value = fn();
    best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e6);
  }
  return { ms: best, value };
}

function buildMapping(log) {
  const lib = path.join(BUILD, 'tree-release', 'libgifsmith_core.a');
  const exe = path.join(CACHE, 'mapping');
  if (!fs.existsSync(lib)) return log(`quality bench: ${lib} missing (npm run build makes it); timings skipped`), null;
  try {
    execFileSync('c++', ['-O2', '-std=c++20', '-pthread', `-I${path.join(ROOT, 'src')}`, path.join(__dirname, 'mapping.cpp'), lib, '-o', exe], { stdio: 'pipe' });
    return exe;
  } catch (e) {
    log(`quality bench: mapping.cpp does not build: ${String(e.stderr).split('\n')[0]}`);
    return null;
  }
}

function quantizeTable(animation, log) {
  const images = findDir('GIFSMITH_IMAGES', '../shared/images', 'coffee.png');
  if (!images) return ['quantize: photographs not found (set GIFSMITH_IMAGES)'];
  const { PNG } = require('pngjs');
  const pngquant = has('pngquant', ['--version']);
  const mapping = buildMapping(log);
  const lines = [
    '### quantize, 256 colours, speed 10, against pngquant',
    '',
    '| photo | PSNR none | pngquant --nofs --speed 1 | blurred PSNR Floyd-Steinberg | pngquant default, blurred | today (NeuQuant 10 + mapping, 1 thread) | quantize, 1 thread | ratio | quantize, default threads | ratio | mapping step, 1 thread | mapping step, default threads |',
    '| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |',
  ];
  let threads = 0;
  for (const name of PHOTOS) {
    const file = path.join(images, `${name}.png`);
    const png = PNG.sync.read(fs.readFileSync(file));
    const { width, height, data } = png;
    const n = width * height * 3;
    const orig = rgbOf(data);
    const origBlur = blur(orig, width);
    const none = animation.quantize(data, { width, height });
    const fsd = animation.quantize(data, { width, height, dither: 'floyd-steinberg' });
    const ours = psnrOf(squaredError(orig, rgbOf(pictureOf(none))), n);
    const oursBlur = psnrOf(squaredError(origBlur, blur(rgbOf(pictureOf(fsd)), width)), n);
    let pq = NaN, pqBlur = NaN;
    if (pngquant) {
      const plain = path.join(CACHE, `${name}-nofs.png`);
      const dithered = path.join(CACHE, `${name}-fs.png`);
      execFileSync('pngquant', ['--nofs', '--speed', '1', '-f', '-o', plain, '256', file]);
      execFileSync('pngquant', ['-f', '-o', dithered, '256', file]);
      pq = psnrOf(squaredError(orig, rgbOf(PNG.sync.read(fs.readFileSync(plain)).data)), n);
      pqBlur = psnrOf(squaredError(origBlur, blur(rgbOf(PNG.sync.read(fs.readFileSync(dithered)).data), width)), n);
    }
    let t = null;
    if (mapping) {
      const raw = path.join(CACHE, `${name}.rgba`);
      fs.writeFileSync(raw, data);
      t = JSON.parse(execFileSync(mapping, [raw, String(width), String(height)]).toString());
    }
    const ms = (v) => (t ? `${fmt(v, 1)} ms` : 'n/a');
    const ratio = (v) => (t ? fmt(v / t.todayMs) : 'n/a');
    const rate = (v) => (t ? `${fmt(v, 0)} Mpx/s` : 'n/a');
    lines.push(`| ${name} | ${fmt(ours)} dB | ${fmt(pq)} dB | ${fmt(oursBlur)} dB | ${fmt(pqBlur)} dB | ${ms(t && t.todayMs)} | ${ms(t && t.quantizeMs)} | ${ratio(t && t.quantizeMs)} | ${ms(t && t.quantizeThreadsMs)} | ${ratio(t && t.quantizeThreadsMs)} | ${rate(t && t.mappingMpxs)} | ${rate(t && t.mappingThreadsMpxs)} |`);
    if (t) threads = t.threads;
    log(`quality: quantize ${name} done`);
  }
  if (threads) lines.push('', `Default threads: ${threads} (the machine's parallelism, at most 8).`);
  if (!pngquant) lines.push('', 'pngquant is not installed (apt-get install pngquant): its columns are n/a.');
  return lines;
}

// The animations optimize is measured on: every multi-frame corpus file gifsicle can read, and
// the bench's screen recording written full-frame by the module's Encoder.
function animations(gifsmith, animation) {
  const corpus = findDir('GIFSMITH_CORPUS', '../shared/corpus', 'expected.json');
  const list = [];
  if (corpus) {
    const files = execFileSync('find', [corpus, '-name', '*.gif', '-not', '-path', '*/afl/*']).toString().trim().split('\n').sort();
    for (const file of files) {
      const gif = fs.readFileSync(file);
      let count = 0;
      try { for (const f of animation.composeFrames(gif)) { void f; count++; } } catch { continue; }
      if (count < 2 || spawnSync('gifsicle', ['-O3', file], { stdio: 'ignore' }).status !== 0) continue;
      list.push({ name: path.relative(corpus, file), file, gif });
    }
  }
  const rec = workloads.ENCODE['flat-rgba-anim'];
  const { frames } = rec.make();
  const encoder = new gifsmith.Encoder(rec.width, rec.height);
  encoder.setRepeat(0);
  for (const rgba of frames) encoder.addFrame(gifsmith.Frame.fromRgba(rec.width, rec.height, rgba));
  const file = path.join(CACHE, 'screen-recording.gif');
  fs.writeFileSync(file, encoder.getBuffer());
  list.push({ name: 'bench: flat screen recording (20 frames)', file, gif: fs.readFileSync(file) });
  return list;
}

function composedRgb(animation, gif) {
  return Array.from(animation.composeFrames(gif), (f) => f.rgba);
}

function optimizeTables(gifsmith, animation, log) {
  if (!has('gifsicle', ['--version'])) return ['optimize: gifsicle is not installed; its tables are skipped'];
  const lossless = ['### optimize (lossless) against gifsicle -O3', '', '| file | input | optimize | gifsicle -O3 | bytes ratio | time optimize | time gifsicle | frames identical |', '| --- | ---: | ---: | ---: | ---: | ---: | ---: | --- |'];
  const lossy = ['### optimize lossy 80 against gifsicle -O3 --lossy=80', '', '| file | optimize | gifsicle | bytes ratio | PSNR optimize | PSNR gifsicle |', '| --- | ---: | ---: | ---: | ---: | ---: |'];
  const total = { ours: 0, theirs: 0, oursMs: 0, theirsMs: 0, larger: 0, lossyOurs: 0, lossyTheirs: 0, seOurs: 0, seTheirs: 0, n: 0 };
  for (const a of animations(gifsmith, animation)) {
    const ours = fastest(() => animation.optimize(a.gif), 3);
    const theirs = fastest(() => execFileSync('gifsicle', ['-O3', a.file], { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] }), 3);
    const before = composedRgb(animation, a.gif);
    const after = composedRgb(animation, ours.value);
    const same = after.length === before.length && after.every((f, i) => f.equals(before[i]));
    total.ours += ours.value.length; total.theirs += theirs.value.length; total.oursMs += ours.ms; total.theirsMs += theirs.ms;
    total.larger += ours.value.length > theirs.value.length;
    lossless.push(`| ${a.name} | ${a.gif.length} | ${ours.value.length} | ${theirs.value.length} | ${fmt(ours.value.length / theirs.value.length, 3)} | ${fmt(ours.ms, 1)} ms | ${fmt(theirs.ms, 1)} ms | ${same ? 'yes' : 'NO'} |`);

    const lo = animation.optimize(a.gif, { lossy: 80 });
    const lt = execFileSync('gifsicle', ['-O3', '--lossy=80', a.file], { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] });
    const ref = before.map(rgbOf);
    // gifsicle merges identical frames (adding their delays) and may change the screen: such a
    // stream is not compared frame by frame, and its file is left out of the PSNR totals.
    const error = (gif) => {
      const frames = composedRgb(animation, gif).map(rgbOf);
      if (frames.length !== ref.length || frames.some((f, i) => f.length !== ref[i].length)) return null;
      return frames.reduce((se, f, i) => se + squaredError(f, ref[i]), 0);
    };
    const seOurs = error(lo), seTheirs = error(lt);
    const n = ref.reduce((s, f) => s + f.length, 0);
    total.lossyOurs += lo.length; total.lossyTheirs += lt.length;
    if (seOurs !== null && seTheirs !== null) total.seOurs += seOurs, total.seTheirs += seTheirs, total.n += n;
    const shown = (se) => (se === null ? 'other frames' : se ? fmt(psnrOf(se, n)) : 'exact');
    lossy.push(`| ${a.name} | ${lo.length} | ${lt.length} | ${fmt(lo.length / lt.length, 3)} | ${shown(seOurs)} | ${shown(seTheirs)} |`);
  }
  lossless.push(`| **total** | | ${total.ours} | ${total.theirs} | ${fmt(total.ours / total.theirs, 3)} | ${fmt(total.oursMs, 0)} ms | ${fmt(total.theirsMs, 0)} ms | larger than gifsicle: ${total.larger} |`);
  lossy.push(`| **total** | ${total.lossyOurs} | ${total.lossyTheirs} | ${fmt(total.lossyOurs / total.lossyTheirs, 3)} | ${fmt(psnrOf(total.seOurs, total.n))} | ${fmt(psnrOf(total.seTheirs, total.n))} (files both compose frame by frame) |`);
  log('quality: optimize done');
  return [...lossless, '', ...lossy];
}

function movingBoxTable(animation) {
  const images = findDir('GIFSMITH_IMAGES', '../shared/images', 'coffee.png');
  if (!images) return [];
  const { PNG } = require('pngjs');
  const png = PNG.sync.read(fs.readFileSync(path.join(images, 'astronaut.png')));
  const width = 256, height = 192;
  const background = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) png.data.copy(background, y * width * 4, ((100 + y) * png.width + 128) * 4, ((100 + y) * png.width + 128 + width) * 4);
  const frames = [];
  for (let i = 0; i < 20; i++) {
    const f = Buffer.from(background);
    for (let y = 60; y < 100; y++) for (let x = 10 + 9 * i; x < 50 + 9 * i; x++) f.set([250, 200, 30, 255], (y * width + x) * 4);
    frames.push({ rgba: f, width, height });
  }
  const sizes = {};
  for (const dither of ['none', 'ordered', 'floyd-steinberg']) sizes[dither] = animation.encodeAnimation(frames, { dither }).length;
  return ['### 20 frames, a box moving over a photograph', '', '| dither | bytes | ratio to none |', '| --- | ---: | ---: |',
    ...Object.entries(sizes).map(([d, b]) => `| ${d} | ${b} | ${fmt(b / sizes.none, 3)} |`)];
}

// `quantizeOnly` (node bench/quality/run.js --quantize) leaves out the optimize and moving-box
// tables, which take most of the time.
function runQuality(gifsmith, animation, log, quantizeOnly = false) {
  fs.mkdirSync(CACHE, { recursive: true });
  const lines = ['## Quality and size (gifsmith/animation)', ''];
  lines.push(...quantizeTable(animation, log), '');
  if (!quantizeOnly) {
    lines.push(...optimizeTables(gifsmith, animation, log), '');
    lines.push(...movingBoxTable(animation));
  }
  return lines.join('\n');
}

module.exports = { runQuality };

if (require.main === module) {
  const quantizeOnly = process.argv.includes('--quantize');
  const text = runQuality(require(path.join(ROOT, 'index.js')), require(path.join(ROOT, 'animation.js')), (l) => console.error(l), quantizeOnly);
  console.log(text);
}
