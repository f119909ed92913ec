'use strict';
// Runs one JavaScript row in a process of its own, so that its peak memory, its garbage and
// its compiled code do not mix with the other rows'. Prints one JSON line for bench/run.js.
//
//   node --expose-gc bench/child.js ROW_ID OUT_DIR [--stepped]
//
// With --stepped, each timed repetition waits for a line "run" on standard input (see
// measureStepped in bench/measure.js).
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const workloads = require('./workloads');
const { findRow } = require('./rows');
const { measure, measureAsync, measureStepped } = require('./measure');
const { loadGifsmith } = require('./lib');

function input(group) {
  if (group.type === 'decode') {
    const info = workloads.ensureDecode(group.workload);
    return { info, gif: fs.readFileSync(info.gif) };
  }
  const loaded = workloads.loadEncode(group.workload);
  if (group.type === 'neuquant') return { info: loaded.info, pixels: loaded.frames[0] };
  return loaded;
}

function pixelsPerOp(group, data) {
  const { info } = data;
  if (group.type === 'neuquant') return info.width * info.height;
  return info.width * info.height * info.frames * (info.repeat || 1);
}

/** The next line of standard input each call, or null at its end. */
function stdinLines() {
  const lines = readline.createInterface({ input: process.stdin });
  const it = lines[Symbol.asyncIterator]();
  const next = async () => {
    const r = await it.next();
    return r.done ? null : r.value;
  };
  return { next, close: () => lines.close() };
}

async function timed(row, setup, stepped) {
  if (stepped) {
    const lines = stdinLines();
    try {
      return await measureStepped(setup.op, lines.next, { parts: setup.parts });
    } finally {
      lines.close();
    }
  }
  return row.async ? measureAsync(setup.op, { parts: setup.parts }) : measure(setup.op, { parts: setup.parts });
}

async function main() {
  const [id, outDir, mode] = process.argv.slice(2);
  const found = findRow(id);
  if (!found) throw new Error(`no row ${id}`);
  const { group, row } = found;
  const lib = row.ours ? loadGifsmith().lib : null;
  const data = input(group);
  const setup = row.js(lib, data);
  const m = await timed(row, setup, mode === '--stepped');
  const result = setup.result(m.last);
  const out = {
    medianMs: m.medianMs, bestMs: m.bestMs, reps: m.reps, peakKb: m.peakKb, parts: m.parts,
    pixels: pixelsPerOp(group, data),
  };
  if (result.gif) {
    fs.mkdirSync(outDir, { recursive: true });
    out.gifPath = path.join(outDir, `${id}.gif`);
    fs.writeFileSync(out.gifPath, result.gif);
    out.bytes = result.gif.length;
  }
  if (result.hashes) out.hashes = result.hashes;
  if (result.frames !== undefined) out.frames = result.frames;
  if (result.psnr !== undefined) out.psnr = result.psnr;
  process.stdout.write(`${JSON.stringify(out)}\n`);
}

main().catch((err) => {
  process.stderr.write(`${err.stack || err}\n`);
  process.exit(1);
});
