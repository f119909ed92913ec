#!/usr/bin/env node
'use strict';
// `npm run bench`: gifsmith and its peers on the same generated images in one run.
//
// For every row it prints megapixels per second (median of the timed repetitions), the
// output size, the peak growth of the resident set during one operation, and the ratio to
// the group's reference peer; the same table goes to build/bench-results.md as Markdown.
// Before a row's speed is shown, its output is checked: every encoder's GIF is decoded by
// giflib and compared with the input, and every decoder's first and last frame must equal
// giflib's. A row whose output is wrong shows no speed. The animation-size group shows file
// sizes against sharp's instead; each GIF there is composed back into full frames
// (composeFrames, ImageMagick's -coalesce) and compared with the frames given, and a row that
// does not give them back exactly is marked lossy with its PSNR.
//
// The gifsmith/promises figures (bench/async.js) follow the table: event-loop delay during a
// promise encode, 8 threads against 1, eight concurrent encodes against eight in turn.
//
// Environment:
//   GIFSMITH_DIR=/path/to/checkout   measure the gifsmith module of another checkout
//   BENCH_ONLY=regexp                run only the rows whose id matches
//   BENCH_NO_GIFLIB=1                run as on a machine without giflib: no giflib rows,
//                                    checks against omggif and the source pixels
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const workloads = require('./workloads');
const { GROUPS } = require('./rows');
const { ROOT, loadGifsmith, loadAnimation, missingClass } = require('./lib');
const { buildNative } = require('./native');
const { checkComposed, checkDecoded, checkEncoded, decodeReferences } = require('./checks');
const { measureAsync, print: printAsync } = require('./async');
const { runQuality } = require('./quality/run');
const { runPaired } = require('./paired');

const BUILD = path.join(ROOT, 'build');
const OUT_DIR = path.join(workloads.CACHE, 'out');
const RESULTS_MD = path.join(BUILD, 'bench-results.md');
const REPS = ['3', '30', '1200']; // minimum repetitions, maximum repetitions, time budget in ms

function log(line) {
  process.stderr.write(`${line}\n`);
}

function lastLine(text) {
  const lines = String(text || '').trim().split('\n');
  return lines[lines.length - 1] || '';
}

/**
 * The command of a native row: [binary, args], timing its own repetitions, or with `serve`
 * timing one run each time the harness asks (bench/paired.js); null when its helper is missing.
 */
function nativeCommand(native, group, row, serve = false) {
  const reps = serve ? ['serve'] : REPS;
  if (row.native === 'encode') {
    const info = workloads.ensureEncode(group.workload);
    return [native.encode, [info.width, info.height, info.frames, info.colours, info.palette, info.pixels,
      path.join(OUT_DIR, `${row.id}.gif`), ...reps].map(String)];
  }
  if (row.native === 'encode-rgba') {
    const info = workloads.ensureEncode(group.workload);
    return [native.encodeRgba, [info.width, info.height, info.frames, info.pixels, path.join(OUT_DIR, `${row.id}.gif`),
      ...reps].map(String)];
  }
  // giflib's decoder, or ours without JavaScript: the same arguments.
  const binary = row.native === 'ours-decode' ? native.ours.path : native.decode;
  if (!binary) return null;
  const info = workloads.ensureDecode(group.workload);
  return [binary, ['bench', info.gif, group.output, ...reps]];
}

function runNative(native, group, row) {
  if (!native.ok) return { status: 'skipped', note: native.note };
  const command = nativeCommand(native, group, row);
  if (!command) return { status: 'skipped', note: native.ours.note };
  fs.mkdirSync(OUT_DIR, { recursive: true });
  try {
    return nativeResult(group, row, JSON.parse(lastLine(execFileSync(command[0], command[1], { encoding: 'utf8', maxBuffer: 1 << 20 }))));
  } catch (err) {
    return { status: 'failed', note: `giflib helper failed: ${lastLine(err.stderr) || err.message}` };
  }
}

/** A row's result from the JSON line of a native helper. */
function nativeResult(group, row, r) {
  const out = { status: 'ok', medianMs: r.median_ms, bestMs: r.best_ms, reps: r.reps, peakKb: r.peak_kb >= 0 ? r.peak_kb : null };
  if (row.native === 'encode' || row.native === 'encode-rgba') {
    const info = workloads.ensureEncode(group.workload);
    out.pixels = info.width * info.height * info.frames;
    out.bytes = r.bytes;
    out.gifPath = path.join(OUT_DIR, `${row.id}.gif`);
  } else {
    out.pixels = r.pixels;
    out.frames = r.frames;
    // The checksum is summed over the cold decode and every timed one.
    out.checksum = r.checksum / (r.reps + 1);
  }
  return out;
}

function childArgs(row, extra = []) {
  return ['--expose-gc', '--max-old-space-size=8192', path.join(__dirname, 'child.js'), row.id, OUT_DIR, ...extra];
}

function childEnv(row) {
  return row.wasm ? { ...process.env, GIFSMITH_FORCE_WASM: '1' } : process.env;
}

function runChild(row) {
  const r = spawnSync(process.execPath, childArgs(row), {
    encoding: 'utf8', timeout: 240000, maxBuffer: 1 << 24, env: childEnv(row),
  });
  if (r.status !== 0) {
    const why = r.error ? r.error.message : lastLine(r.stderr.split('\n').filter((l) => /Error|error/.test(l)).join('\n') || r.stderr);
    return { status: 'failed', note: why.slice(0, 200) };
  }
  return { status: 'ok', ...JSON.parse(lastLine(r.stdout)) };
}

/**
 * The decoder without JavaScript is checked against giflib's run of the same group: the same
 * frame count and the same checksum over every frame's middle pixel.
 */
function checkAgainstGiflib(results) {
  const giflib = results.find((r) => r.row.native === 'decode' && r.status === 'ok');
  for (const r of results) {
    if (r.row.native !== 'ours-decode' || r.status !== 'ok') continue;
    if (!giflib) {
      r.check = 'not checked: no giflib run';
    } else if (r.frames !== giflib.frames || r.checksum !== giflib.checksum) {
      r.status = 'wrong';
      r.check = `${r.frames} frames, checksum ${r.checksum}; giflib: ${giflib.frames} frames, checksum ${giflib.checksum}`;
    } else {
      r.check = 'frame count and checksum match giflib';
    }
  }
}

/**
 * The rows of a group that are timed in turn with a native row (row.timedWith, bench/paired.js),
 * measured together before the group's rows run one by one: row id -> its measurement. A pair
 * that cannot run together (a side that would be skipped, or only one side selected) leaves its
 * rows to run on their own.
 */
async function measurePairs(ctx, group, only) {
  const out = new Map();
  for (const row of group.rows) {
    const other = row.timedWith && group.rows.find((r) => r.impl === row.timedWith);
    if (!other || !other.native || (only && !(only.test(row.id) && only.test(other.id)))) continue;
    if (!ctx.gifsmith.lib || missingClass(ctx.gifsmith.lib, row.needs) || !ctx.native.ok) continue;
    const command = nativeCommand(ctx.native, group, other, true);
    if (!command) continue;
    fs.mkdirSync(OUT_DIR, { recursive: true });
    try {
      const { results: [native, js], cpu } = await runPaired([
        { name: `the ${other.impl} helper`, cmd: command[0], args: command[1] },
        { name: `the ${row.impl} row`, cmd: process.execPath, args: childArgs(row, ['--stepped']), env: childEnv(row) },
      ], REPS.map(Number));
      const bound = cpu === null ? 'main threads not bound to one CPU (no taskset)' : `main threads bound to CPU ${cpu}`;
      out.set(other.id, { ...nativeResult(group, other, native), bound: `timed in turn with ${row.impl}; ${bound}` });
      out.set(row.id, { status: 'ok', ...js, bound: `timed in turn with ${other.impl}; ${bound}` });
    } catch (err) {
      const failed = { status: 'failed', note: err.message.slice(0, 200) };
      out.set(other.id, failed);
      out.set(row.id, { ...failed });
    }
  }
  return out;
}

function runRow(ctx, group, row, measured) {
  if (row.ours) {
    if (!ctx.gifsmith.lib) return { status: 'skipped', note: `gifsmith does not load from ${ctx.gifsmith.dir}: ${ctx.gifsmith.error.message.split('\n')[0]}` };
    const missing = missingClass(ctx.gifsmith.lib, row.needs);
    if (missing) return { status: 'skipped', note: `gifsmith.${missing} is not built yet in ${ctx.gifsmith.dir} (GIFSMITH_DIR=... points at another checkout)` };
    if (row.animation && !ctx.animation) return { status: 'skipped', note: `gifsmith/animation does not load from ${ctx.gifsmith.dir}` };
  }
  if (row.tool && !ctx.tools[row.tool]) return { status: 'skipped', note: `${row.tool} is not installed (apt-get install ${row.tool})` };
  if (row.wasm && !fs.existsSync(path.join(ctx.gifsmith.dir, 'dist', 'gifsmith.wasm'))) {
    return { status: 'skipped', note: `the WebAssembly build is missing in ${ctx.gifsmith.dir} (npm run build:wasm)` };
  }
  if (row.pkg && !ctx.packages[row.pkg]) return { status: 'skipped', note: `npm package ${row.pkg} is not installed (npm install)` };
  const result = measured || (row.native ? runNative(ctx.native, group, row) : runChild(row));
  if (result.status !== 'ok') return result;
  let check = null;
  if (group.type === 'encode') check = checkEncoded(ctx.native, group, row, result.gifPath);
  else if (group.type === 'decode') check = checkDecoded(ctx.references[group.id], group, row, result);
  else if (group.type === 'animation') check = checkComposed(ctx.animation && ctx.animation.composeFrames, group, row, result.gifPath);
  if (check) {
    result.check = check.text;
    if (check.psnr !== undefined) result.psnr = check.psnr;
    if (check.exact !== undefined) result.exact = check.exact;
    if (!check.ok) result.status = 'wrong';
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Table

function fmt(n, digits) {
  if (n === null || n === undefined || !Number.isFinite(n)) return '—';
  return n.toFixed(digits);
}

function bytesText(n) {
  if (n === undefined || n === null) return '—';
  return n.toLocaleString('en-US');
}

function ratioText(row, ref) {
  if (!ref || row.status !== 'ok' || ref.status !== 'ok') return '—';
  return `${(row.mpxs / ref.mpxs).toFixed(2)}×`;
}

/** The animation-size table: what counts is the file size, so the ratio is of bytes. */
function animationCells(group, results) {
  const ref = results.find((r) => r.row.impl === group.ref);
  return results.map((r) => {
    const ok = r.status === 'ok';
    const notes = [];
    // The verdict of the composition check first: exact, or lossy with its PSNR.
    if (r.status === 'wrong') notes.push(`WRONG OUTPUT: ${r.check}`);
    else if (r.check) notes.push(r.check);
    if (r.row.note) notes.push(r.row.note);
    if (r.status === 'skipped' || r.status === 'failed') notes.push(`${r.status}: ${r.note}`);
    const refOk = ref && ref.status === 'ok';
    return [
      r.row.impl,
      ok ? bytesText(r.bytes) : r.status === 'wrong' ? 'wrong' : '—',
      ok && refOk ? `${(r.bytes / ref.bytes).toFixed(group.timeRatio ? 3 : 2)}×` : '—',
      ok ? fmt(r.medianMs, r.medianMs < 10 ? 2 : 1) : '—',
      ...(group.timeRatio ? [ok && refOk ? `${(r.medianMs / ref.medianMs).toFixed(2)}×` : '—'] : []),
      ...(group.timeRatio ? [ok && r.peakKb !== null && r.peakKb !== undefined ? fmt(r.peakKb / 1024, 1) : '—'] : []),
      notes.join('; '),
    ];
  });
}

function cellsFor(group, results) {
  if (group.type === 'animation') return animationCells(group, results);
  const byImpl = new Map(results.map((r) => [r.row.impl, r]));
  const ref = byImpl.get(group.ref);
  const jsRef = group.jsRef ? byImpl.get(group.jsRef) : null;
  return results.map((r) => {
    const ok = r.status === 'ok';
    const notes = [];
    if (r.psnr !== undefined) notes.push(Number.isFinite(r.psnr) ? `PSNR ${r.psnr.toFixed(2)} dB` : 'lossless');
    if (ok && r.parts && Object.keys(r.parts).length) {
      const vsRef = (k) => (ref && ref !== r && ref.status === 'ok' && ref.parts && ref.parts[k] ? ` (${(ref.parts[k] / r.parts[k]).toFixed(2)}× ${group.ref})` : '');
      notes.push(Object.entries(r.parts).map(([k, v]) => `${k} ${v.toFixed(1)} ms${vsRef(k)}`).join(', '));
    }
    if (r.row.note) notes.push(r.row.note);
    if (r.bound) notes.push(r.bound);
    if (r.status === 'wrong') notes.push(`WRONG OUTPUT: ${r.check}`);
    else if (r.check) notes.push(r.check);
    if (r.status === 'skipped' || r.status === 'failed') notes.push(`${r.status}: ${r.note}`);
    return [
      r.row.impl,
      ok ? fmt(r.mpxs, r.mpxs < 10 ? 2 : 1) : r.status === 'wrong' ? 'wrong' : '—',
      ok ? fmt(r.medianMs, r.medianMs < 10 ? 2 : 1) : '—',
      ok && r.bytes !== undefined ? bytesText(r.bytes) : '—',
      ok && r.peakKb !== null && r.peakKb !== undefined ? fmt(r.peakKb / 1024, 1) : '—',
      ratioText(r, ref),
      ...(group.jsRef ? [ratioText(r, jsRef)] : []),
      notes.join('; '),
    ];
  });
}

function headerFor(group) {
  if (group.type === 'animation') {
    const time = group.timeRatio ? [`time × ${group.ref}`, 'peak MB'] : [];
    return ['implementation', 'output bytes', `bytes × ${group.ref}`, 'encode ms', ...time, 'notes'];
  }
  return ['implementation', 'Mpx/s', 'ms/op', 'output bytes', 'peak MB', `× ${group.ref}`, ...(group.jsRef ? [`× ${group.jsRef}`] : []), 'notes'];
}

function printText(groups) {
  for (const { group, results } of groups) {
    const header = headerFor(group);
    const rows = cellsFor(group, results);
    const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
    console.log(`\n${group.title}`);
    const line = (cells) => cells.map((c, i) => (i === 0 || i === cells.length - 1 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ').trimEnd();
    console.log(line(header));
    for (const r of rows) console.log(line(r));
  }
}

function markdown(groups, meta) {
  const out = [];
  out.push('### Benchmark', '');
  out.push(`Measured with \`npm run bench\` on ${meta.cpu} (${meta.cores} cores), Node.js ${process.version}, giflib ${meta.giflib}, ${meta.date}.`);
  out.push('Every row runs in its own process: a cold first run gives the peak growth of the resident set,');
  out.push('then at least 3 timed repetitions (up to 1.2 s); Mpx/s is from the median. Encoders are');
  out.push('checked by decoding their GIF with giflib, decoders by comparing frames with giflib\'s.');
  out.push('omggif decodes only to RGBA, so the index rows compare with gifuct-js. Load average at the');
  out.push(`start of the run: ${meta.load} (other work on the machine makes single figures vary; the ratios`);
  out.push('within one run are the fairer comparison). The animation-size table compares file sizes; each');
  out.push('GIF there is composed back into full frames (composeFrames, ImageMagick\'s -coalesce) and');
  out.push('compared with the frames given.');
  out.push(`Peers: ${meta.peers}.`, '');
  for (const { group, results } of groups) {
    out.push(`#### ${group.title}`, '');
    const header = headerFor(group);
    out.push(`| ${header.join(' | ')} |`);
    out.push(`| ${header.map((_, i) => (i === 0 || i === header.length - 1 ? '---' : '---:')).join(' | ')} |`);
    for (const r of cellsFor(group, results)) out.push(`| ${r.map((c) => String(c).replace(/\|/g, '\\|')).join(' | ')} |`);
    out.push('');
  }
  return out.join('\n');
}

// ---------------------------------------------------------------------------------------------

/**
 * An installed package's version, or null. Read from its package.json on disk, since a
 * package whose exports map leaves out package.json (sharp's) cannot be required for it.
 */
function packageVersion(name) {
  for (const dir of module.paths) {
    try {
      return JSON.parse(fs.readFileSync(path.join(dir, name, 'package.json'), 'utf8')).version;
    } catch {
      // not in this node_modules
    }
  }
  return null;
}

/** The peers' versions for the Markdown; for sharp also its libvips and thread count. */
function peerVersions(packages) {
  return Object.entries(packages).filter(([, v]) => v).map(([name, version]) => {
    if (name !== 'sharp') return `${name} ${version}`;
    try {
      const sharp = require('sharp');
      return `sharp ${version} (libvips ${sharp.versions.vips}, ${sharp.concurrency()} libvips thread${sharp.concurrency() === 1 ? '' : 's'})`;
    } catch (err) {
      return `sharp ${version} (does not load: ${err.message.split('\n')[0]})`;
    }
  }).join(', ');
}

async function main() {
  const started = Date.now();
  const load = os.loadavg()[0].toFixed(2);
  const only = process.env.BENCH_ONLY ? new RegExp(process.env.BENCH_ONLY) : null;
  const gifsmith = loadGifsmith();
  if (gifsmith.lib) {
    const classes = ['Encoder', 'Decoder', 'DecodeOptions', 'Frame', 'NeuQuant'];
    log(`gifsmith from ${gifsmith.dir}: ${classes.map((c) => `${c} ${typeof gifsmith.lib[c] === 'function' ? 'yes' : 'no'}`).join(', ')}`);
  } else {
    log(`gifsmith does not load from ${gifsmith.dir}: ${gifsmith.error.message.split('\n')[0]}`);
  }

  const native = process.env.BENCH_NO_GIFLIB
    ? { ok: false, note: 'BENCH_NO_GIFLIB is set' }
    : buildNative(ROOT, BUILD);
  log(native.ok ? `giflib helpers built (giflib ${native.version})` : `giflib rows skipped: ${native.note}`);

  const packages = {};
  for (const name of ['gifenc', 'gif-encoder-2', 'omggif', 'gifuct-js', 'sharp']) packages[name] = packageVersion(name);
  log(`peers: ${Object.entries(packages).map(([n, v]) => `${n} ${v || 'missing'}`).join(', ')}`);
  if (!packages.gifenc) {
    log('The decoding inputs are written with gifenc: run `npm install` first (it installs the devDependencies).');
    process.exit(1);
  }

  let t = Date.now();
  workloads.pruneCache();
  for (const name of Object.keys(workloads.ENCODE)) workloads.ensureEncode(name);
  for (const name of Object.keys(workloads.DECODE)) workloads.ensureDecode(name);
  log(`workloads ready in ${((Date.now() - t) / 1000).toFixed(1)} s (${workloads.CACHE})`);
  for (const name of Object.keys(workloads.DECODE)) {
    const info = workloads.ensureDecode(name);
    log(`  ${name}: ${info.bytes.toLocaleString('en-US')} bytes, ${info.bytesPerPixel.toFixed(3)} bytes per pixel`);
  }

  const references = decodeReferences(native, GROUPS.filter((g) => g.type === 'decode'));
  for (const note of references.notes) log(note);

  const animation = loadAnimation();
  if (!animation.lib) log(`gifsmith/animation does not load from ${animation.dir}: ${animation.error.message.split('\n')[0]}`);
  const tools = { gifsicle: spawnSync('gifsicle', ['--version']).status === 0 };
  log(`tools: gifsicle ${tools.gifsicle ? 'yes' : 'missing'}`);
  const ctx = { gifsmith, animation: animation.lib, native, packages, tools, references: references.byGroup };
  const groups = [];
  const total = GROUPS.reduce((n, g) => n + g.rows.length, 0);
  let done = 0;
  for (const group of GROUPS) {
    const results = [];
    t = Date.now();
    const pairs = await measurePairs(ctx, group, only);
    if (pairs.size) log(`  ${group.id}: ${pairs.size} rows timed in turn (${((Date.now() - t) / 1000).toFixed(1)} s)`);
    for (const row of group.rows) {
      done++;
      if (only && !only.test(row.id)) continue;
      t = Date.now();
      const r = runRow(ctx, group, row, pairs.get(row.id));
      r.row = row;
      if (r.status === 'ok' || r.status === 'wrong') r.mpxs = r.pixels / 1e6 / (r.medianMs / 1000);
      results.push(r);
      const what = r.status === 'ok' ? `${fmt(r.mpxs, 1)} Mpx/s` : `${r.status}${r.note ? `: ${r.note}` : ''}${r.check ? `: ${r.check}` : ''}`;
      log(`[${done}/${total}] ${row.id}: ${what} (${((Date.now() - t) / 1000).toFixed(1)} s)`);
    }
    checkAgainstGiflib(results);
    if (results.length) groups.push({ group, results });
  }

  const meta = {
    cpu: (os.cpus()[0] || { model: 'unknown CPU' }).model.trim(),
    cores: os.cpus().length,
    giflib: native.ok ? native.version : 'not available',
    date: new Date().toISOString().slice(0, 10),
    load,
    peers: peerVersions(packages),
  };
  printText(groups);
  // gifsmith/promises: event-loop delay, threads and concurrency, as ratios of this run.
  let asyncRows = [];
  if (!only || only.test('promises')) {
    try {
      asyncRows = printAsync(await measureAsync());
    } catch (err) {
      log(`gifsmith/promises figures failed: ${err.message}`);
    }
  }
  // The quality and size tables of gifsmith/animation (quantize, optimize, dithering) against
  // pngquant and gifsicle.
  let quality = '';
  if (animation.lib && gifsmith.lib && (!only || only.test('quality'))) {
    quality = runQuality(gifsmith.lib, animation.lib, log);
    console.log(`\n${quality}`);
  }
  fs.mkdirSync(BUILD, { recursive: true });
  const asyncMd = asyncRows.length
    ? `\n\n### gifsmith/promises\n\n| measure | value | ratio | target |\n|---|---|---|---|\n${asyncRows.map((r) => `| ${r.what} | ${r.value} | ${r.ratio.toFixed(3)} | ${r.target} |`).join('\n')}`
    : '';
  fs.writeFileSync(RESULTS_MD, `${markdown(groups, meta)}${asyncMd}\n${quality ? `\n${quality}\n` : ''}`);
  console.log(`\nMarkdown table written to ${path.relative(process.cwd(), RESULTS_MD) || RESULTS_MD}; whole run ${((Date.now() - started) / 1000).toFixed(0)} s.`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
