'use strict';
// Worker threads under load: several load the module at the same moment and encode and decode
// side by side; workers are terminated in the middle of encoding, decoding, quantising and even
// of loading the module; and the native memory of every environment that ends, naturally or
// by termination, is released with it. Throughout, the process must neither abort nor crash.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const root = path.resolve(__dirname, '..');
const sanitized = /asan/.test(process.env.LD_PRELOAD || '');
const MB = 1024 * 1024;

// The work every worker does, also run on the main thread for comparison: an animation of an
// exact-palette RGBA frame, a quantised RGBA frame and an indexed frame, encoded, then decoded
// with both colour outputs. Returns the stream's digest and what the checks found.
const WORK = `
function work(gif, round) {
  const w = 48, h = 40;
  const few = Buffer.alloc(w * h * 4), many = Buffer.alloc(w * h * 4), idx = Buffer.alloc(w * h);
  for (let i = 0; i < w * h; i++) {
    few.set([(i % 5) * 60, round & 255, 7, 255], 4 * i);
    many.set([i & 255, (i * 7 + round) & 255, (i >> 3) & 255, 255], 4 * i);
    idx[i] = (i + round) % 16;
  }
  const pal = Buffer.alloc(48);
  for (let i = 0; i < 48; i++) pal[i] = i * 5;
  const e = new gif.Encoder(w, h, pal);
  e.setRepeat(round % 3);
  e.addFrame(gif.Frame.fromRgba(w, h, few));
  e.addFrame(gif.Frame.fromRgba(w, h, many, 1 + (round % 30)));
  e.addFrame(gif.Frame.fromIndexedPixels(w, h, idx));
  const bytes = e.getBuffer();
  const rgba = new gif.DecodeOptions();
  rgba.setColorOutput(gif.ColorOutput.Rgba);
  const asRgba = rgba.readInfo(bytes);
  const asIndexed = new gif.Decoder(bytes);
  const frames = [];
  for (let f; (f = asRgba.readNextFrame()); ) frames.push(f.buffer);
  const indexed = [];
  for (let f; (f = asIndexed.readNextFrame()); ) indexed.push(f.buffer);
  return {
    digest: require('node:crypto').createHash('sha256').update(bytes).digest('hex'),
    frames: frames.length,
    exactBack: Buffer.compare(frames[0], few) === 0,
    indexedBack: Buffer.compare(indexed[2], idx) === 0,
  };
}
`;

function startWorker(source, workerData) {
  return new Worker(
    `'use strict';
const { parentPort, workerData } = require('node:worker_threads');
${WORK}
${source}`,
    { eval: true, workerData },
  );
}

function finished(worker) {
  const messages = [];
  worker.on('message', (m) => messages.push(m));
  return new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(messages) : reject(new Error(`worker exited with ${code}`))));
  });
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('workers that load the module at the same moment encode and decode side by side', async () => {
  const count = 6;
  const rounds = sanitized ? 4 : 20;
  const gate = new SharedArrayBuffer(4);
  const runs = Array.from({ length: count }, (_, id) => {
    const worker = startWorker(
      `
const gate = new Int32Array(workerData.gate);
Atomics.add(gate, 0, 1);
while (Atomics.load(gate, 0) < workerData.count) Atomics.wait(gate, 0, Atomics.load(gate, 0), 5);
const gif = require(workerData.root);
const results = [];
for (let r = 0; r < workerData.rounds; r++) results.push(work(gif, r));
parentPort.postMessage(results);
`,
      { gate, count, rounds, root },
    );
    return finished(worker);
  });
  const reports = (await Promise.all(runs)).map((m) => m[0]);
  const gif = require(root);
  for (let r = 0; r < rounds; r++) {
    const expected = new Function('gif', 'round', 'require', `${WORK}; return work(gif, round);`)(gif, r, require);
    assert.equal(expected.frames, 3);
    assert.ok(expected.exactBack && expected.indexedBack, `round ${r} reads back on the main thread`);
    for (const [id, results] of reports.entries()) {
      assert.deepEqual(results[r], expected, `worker ${id}, round ${r}: the same stream and frames`);
    }
  }
});

test('workers terminated in the middle of encoding, decoding, quantising or loading leave the process running', async (t) => {
  // Work in long native calls (a 256 x 256 quantised frame, its decoding, a large quantiser)
  // and in short ones, so that terminations land inside JavaScript, between Node-API calls of
  // one member and right after a member returns. Some workers are stopped before or while
  // they load the module.
  const BUSY = `
const gif = require(workerData.root);
parentPort.postMessage('busy');
const w = 256, h = 256, px = Buffer.alloc(w * h * 4);
for (let i = 0; i < px.length; i++) px[i] = (i * 2654435761) >>> 24;
for (let round = 0; ; round++) {
  switch (round % 4) {
    case 0: { const e = new gif.Encoder(w, h); e.addFrame(gif.Frame.fromRgba(w, h, px, 10)); global.last = e.getBuffer(); break; }
    case 1: if (global.last) { const d = new gif.Decoder(global.last); while (d.readNextFrame()); } break;
    case 2: new gif.NeuQuant(1, 4096, px.subarray(0, 16384)).colorMapRgba(); break;
    default: for (let i = 0; i < 200; i++) work(gif, i); break;
  }
}
`;
  const rounds = sanitized ? 10 : 40;
  let stoppedWhileLoading = 0;
  for (let round = 0; round < rounds; round++) {
    const workers = Array.from({ length: 3 }, () => startWorker(BUSY, { root }));
    await Promise.all(
      workers.map(async (worker, k) => {
        const errors = [];
        worker.on('error', (e) => errors.push(e));
        if (k === 0 && round % 2 === 0) {
          // Before or during the module's registration.
          await delay(round % 8);
          stoppedWhileLoading++;
        } else {
          await new Promise((resolve) => worker.once('message', resolve));
          await delay((round * 7 + k * 13) % 40);
        }
        const early = k === 0 && round % 2 === 0;
        const code = await worker.terminate();
        // One stopped before it ran any code may report 0.
        if (!early) assert.equal(code, 1, 'a terminated worker exits with code 1');
        assert.deepEqual(errors, [], 'a terminated worker reports no error');
      }),
    );
  }
  t.diagnostic(`${rounds * 3} workers terminated, ${stoppedWhileLoading} of them before their work began`);
  // The main thread is unaffected.
  const gif = require(root);
  const again = new Function('gif', 'round', 'require', `${WORK}; return work(gif, round);`)(gif, 1, require);
  assert.equal(again.frames, 3);
  assert.ok(again.exactBack && again.indexedBack);
});

test('the native memory of an environment is released when it ends, naturally or terminated', async (t) => {
  // Each worker leaves about 30 MB of native memory referenced from its globals: frames,
  // a decoder's input copy, an encoder's stream and code table, a large quantiser. Kept beyond
  // the worker's end, 48 workers would hold some 1.4 GB.
  const HOLD = `
const gif = require(workerData.root);
const big = Buffer.alloc(8 * 1024 * 1024, 1);
work(gif, 0);
const empty = new gif.Encoder(1, 1, Buffer.alloc(3)).getBuffer();
global.kept = [
  gif.Frame.fromRgba(1024, 2048, big),
  gif.Frame.fromRgba(1024, 2048, big),
  new gif.Decoder(Buffer.concat([empty, big])),  // an 8 MB copy of the input
  (() => { const e = new gif.Encoder(1024, 1024); e.addFrame(gif.Frame.fromIndexedPixels(1024, 1024, big.subarray(0, 1 << 20), Buffer.alloc(768))); return e; })(),
  new gif.NeuQuant(30, 65536, big.subarray(0, 4096)),
];
parentPort.postMessage('holding');
if (!workerData.wait) return;
setInterval(() => {}, 1000);
`;
  const batches = sanitized ? 4 : 12;
  const samples = [];
  let holding = 0;
  for (let b = 0; b < batches; b++) {
    // Two of each batch end by themselves once they hold their objects, two wait for the
    // termination; the resident size is taken while those two still hold theirs.
    const workers = Array.from({ length: 4 }, (_, k) => startWorker(`(() => {${HOLD}})()`, { root, wait: k % 2 === 0 }));
    const ready = workers.map(
      (worker) =>
        new Promise((resolve, reject) => {
          worker.once('message', resolve);
          worker.once('error', reject);
        }),
    );
    const ended = workers.map((worker, k) => (k % 2 ? finished(worker) : null));
    await Promise.all(ready);
    holding = Math.max(holding, process.memoryUsage().rss);
    await Promise.all(workers.map(async (worker, k) => (k % 2 ? ended[k] : assert.equal(await worker.terminate(), 1))));
    await delay(20);
    samples.push(process.memoryUsage().rss);
  }
  const settled = samples[Math.min(2, samples.length - 1)];
  const last = samples[samples.length - 1];
  t.diagnostic(
    `${batches * 4} workers held about 30 MB each; resident size while two of a batch held theirs: ` +
      `up to ${(holding / MB).toFixed(0)} MB; after each batch (MB): ${samples.map((s) => (s / MB).toFixed(0)).join(' ')}`,
  );
  // The measurement sees what a batch holds...
  assert.ok(holding - last > 50 * MB, 'the workers did hold their memory while they ran');
  // ...and none of it stays once the batch has ended.
  assert.ok(last - settled < 120 * MB, `resident size grew by ${((last - settled) / MB).toFixed(0)} MB after the third batch`);
});

test('a worker terminated while a call makes its result Buffer leaves no result behind', async (t) => {
  // Each worker repeats one call whose result is a 64 MB external Buffer; it is terminated
  // while the call runs, so the Buffer is refused once the bytes exist. Measured in a child of
  // its own, whose resident size counts only this: bytes kept after a refusal stay resident.
  const { spawnSync } = require('node:child_process');
  // [name, setting up, the call]; a worker makes at most six calls, which bounds what a faulty
  // build can leak, and then idles until it is terminated.
  const rows = [
    ['indexedToRgba', 'const idx = Buffer.alloc(16 << 20), pal = Buffer.alloc(3);', 'gif.indexedToRgba(idx, pal)'],
    ['Encoder.getBuffer (a 46 MB stream)',
      "const e = new gif.Encoder(4096, 4096), f = gif.Frame.fromIndexedPixels(4096, 4096, require('node:crypto').randomFillSync(Buffer.alloc(1 << 24)), Buffer.alloc(768)); e.addFrame(f); e.addFrame(f);",
      'e.getBuffer()'],
  ];
  const workers = sanitized ? 3 : 8;
  for (const [name, setup, call] of rows) {
    const body = `const gif = require(${JSON.stringify(root)}); ${setup}
require('node:worker_threads').parentPort.postMessage('busy');
for (let i = 0; i < 6; i++) ${call};
setInterval(() => {}, 1000);`;
    const script = `
const { Worker } = require('node:worker_threads');
const source = ${JSON.stringify(body)};
const run = async (i) => {
  const w = new Worker(source, { eval: true });
  await new Promise((resolve) => w.once('message', resolve));
  await new Promise((resolve) => setTimeout(resolve, 30 + (i * 17) % 50));
  await w.terminate();
};
(async () => {
  await run(0);
  await run(1);
  global.gc();
  const before = process.memoryUsage().rss;
  for (let i = 2; i < ${workers + 2}; i++) await run(i);
  global.gc();
  await new Promise((resolve) => setTimeout(resolve, 50));
  console.log(JSON.stringify({ grew: process.memoryUsage().rss - before }));
})();
`;
    const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8' });
    assert.equal(r.status, 0, `${name}: child failed (status ${r.status}, signal ${r.signal}):\n${r.stderr}`);
    const { grew } = JSON.parse(r.stdout.trim().split('\n').pop());
    t.diagnostic(`${name}: ${workers} workers terminated in the call, resident size grew by ${(grew / MB).toFixed(0)} MB`);
    assert.ok(grew < 100 * MB, `${name}: ${(grew / MB).toFixed(0)} MB stayed after ${workers} terminated workers`);
  }
});
