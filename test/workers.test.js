'use strict';
// The module in worker threads: several environments loading it at once, each with its own
// complete exports; frames staying in the environment that made them; workers ended in the
// middle of their work. The main thread of this file loads the module only after the first
// test, so that test's workers are the first to register it.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const root = path.resolve(__dirname, '..');

function run(source, workerData) {
  const worker = new Worker(
    `'use strict';
const { parentPort, workerData } = require('node:worker_threads');
const gif = require(${JSON.stringify(root)});
${source}`,
    { eval: true, workerData },
  );
  const messages = [];
  worker.on('message', (m) => messages.push(m));
  const done = new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(messages) : reject(new Error(`worker exited with ${code}`))));
  });
  return { worker, done, messages };
}

// What each worker reports about its own copy of the module. All start together: they wait
// on a shared counter until every one of them exists, then load the module at once.
const REPORT = `
const gate = new Int32Array(workerData.gate);
Atomics.add(gate, 0, 1);
while (Atomics.load(gate, 0) < workerData.count) Atomics.wait(gate, 0, Atomics.load(gate, 0), 5);
const id = workerData.id;
const keys = Object.keys(gif);
// Change this worker's exports; no other worker may see it.
gif.ColorOutput.Rgba = 100 + id;
gif.marker = id;
const frames = [];
for (let i = 0; i < 50; i++) {
  const f = gif.Frame.fromRgba(2, 1, Buffer.from([id, i, 0, 255, 1, 2, 3, 4]));
  f.delay = id * 100 + i;
  f.dispose = gif.DisposalMethod.Previous;
  frames.push(f);
}
Atomics.add(gate, 1, 1);
while (Atomics.load(gate, 1) < workerData.count) Atomics.wait(gate, 1, Atomics.load(gate, 1), 5);
parentPort.postMessage({
  id,
  keys,
  isFrame: frames.every((f) => f instanceof gif.Frame),
  delays: frames.map((f) => f.delay),
  firstPixels: frames.map((f) => [...f.buffer.subarray(0, 4)]),
  dispose: frames[0].dispose,
  rgba: gif.ColorOutput.Rgba,
  marker: gif.marker,
  hex: gif.rgbaToHex(frames[7].buffer, false, true),
  fromHex: [...gif.Frame.fromHex(1, 1, ['#abc']).buffer],
  indexed: gif.indexedToHex(Buffer.from([1, 0]), Buffer.from([0x11, 0x22, 0x33, 0x44, 0x55, 0x66]), 0),
  newFrame: (() => { try { new gif.Frame(); } catch (e) { return [e.message, 'code' in e]; } })(),
});
`;

test('several workers load the module at once; each gets a complete, independent set of exports', async () => {
  const count = 6;
  const gate = new SharedArrayBuffer(8);
  const runs = Array.from({ length: count }, (_, id) => run(REPORT, { id, count, gate }));
  const reports = (await Promise.all(runs.map((r) => r.done))).map((m) => m[0]);
  const expectedKeys = reports[0].keys;
  assert.deepEqual(expectedKeys.slice(0, 9), [
    'rgbaToHex', 'rgbToHex', 'hexToRgba', 'hexToRgb', 'indexedToRgba', 'indexedToHex', 'ColorOutput', 'DisposalMethod', expectedKeys[8],
  ]);
  assert.ok(expectedKeys.includes('Frame'));
  for (const r of reports) {
    const { id } = r;
    assert.deepEqual([...r.keys].sort(), [...expectedKeys].sort(), `worker ${id} has every export`);
    assert.deepEqual(r.keys.slice(0, 8), expectedKeys.slice(0, 8), `worker ${id}: plain exports in order`);
    assert.equal(r.isFrame, true);
    assert.deepEqual(r.delays, Array.from({ length: 50 }, (_, i) => id * 100 + i));
    assert.deepEqual(r.firstPixels, Array.from({ length: 50 }, (_, i) => [id, i, 0, 255]));
    assert.equal(r.dispose, 3);
    assert.equal(r.rgba, 100 + id, 'only its own change to ColorOutput');
    assert.equal(r.marker, id);
    assert.deepEqual(r.hex, [`#${id.toString(16).toUpperCase().padStart(2, '0')}0700`, '#01020304']);
    assert.deepEqual(r.fromHex, [0xaa, 0xbb, 0xcc, 0xff]);
    assert.deepEqual(r.indexed, ['#445566', '#11223300']);
    assert.deepEqual(r.newFrame, ['Class contains no `constructor`, can not new it!', false]);
  }
  // The main thread loads it after the workers, and its copy is untouched by theirs.
  const gif = require(root);
  assert.equal(gif.ColorOutput.Rgba, 0);
  assert.equal(gif.marker, undefined);
  assert.ok(gif.Frame.fromRgba(1, 1, Buffer.alloc(4)) instanceof gif.Frame);
});

test('a Frame stays in its worker: posted, it arrives as a plain object that no Frame member accepts', async () => {
  const gif = require(root);
  const { done } = run(`
    const f = gif.Frame.fromRgba(2, 1, Buffer.from([9, 8, 7, 6, 5, 4, 3, 2]));
    f.delay = 42;
    const pixels = f.buffer;
    // Transferring the returned Buffer (moved or copied, as the runtime decides) leaves the
    // frame's own pixels untouched.
    parentPort.postMessage({ frame: f, pixels, width: f.width, height: f.height }, [pixels.buffer]);
    parentPort.postMessage({ again: [...f.buffer] });
  `);
  const [first, second] = await done;
  assert.deepEqual(Object.keys(first.frame), []);
  assert.ok(!(first.frame instanceof gif.Frame));
  const delayGet = Object.getOwnPropertyDescriptor(gif.Frame.prototype, 'delay').get;
  assert.throws(() => delayGet.call(first.frame), {
    message: 'Failed to unwrap exclusive reference of `Frame` type from napi value',
    code: 'InvalidArg',
  });
  // Its pixels travel fine and make an equal frame here.
  const copy = gif.Frame.fromRgba(first.width, first.height, first.pixels);
  assert.deepEqual([...copy.buffer], [9, 8, 7, 6, 5, 4, 3, 2]);
  assert.deepEqual(second, { again: [9, 8, 7, 6, 5, 4, 3, 2] });
});

test('workers that come and go one after another each register afresh', async () => {
  for (let i = 0; i < 8; i++) {
    const { done } = run(`
      const f = gif.Frame.fromIndexedPixels(1, 1, Buffer.from([0]), Buffer.from([1, 2, 3]), 0);
      parentPort.postMessage([f instanceof gif.Frame, f.transparent, [...f.palette]]);
    `);
    assert.deepEqual((await done)[0], [true, 0, [1, 2, 3]], `worker ${i}`);
  }
});

test('terminating workers in the middle of their work leaves the process running', async () => {
  // A termination can land anywhere in a call, also between two Node-API calls that make a
  // frame; with many of them, some do. Each round costs a worker start-up (some tens of ms).
  const BUSY = `
    parentPort.postMessage('busy');
    const colours = Array.from({ length: 256 }, (_, i) => '#' + i.toString(16).padStart(2, '0') + '0000');
    for (;;) {
      const f = gif.Frame.fromHex(16, 16, colours);
      f.setPalette(f.buffer);
      gif.rgbaToHex(f.buffer, true, true);
      gif.indexedToRgba(f.buffer.subarray(0, 64), f.palette, 3);
      try { f.dispose = 9; } catch (e) {}
    }
  `;
  for (let i = 0; i < 100; i++) {
    const worker = new Worker(
      `const { parentPort } = require('node:worker_threads'); const gif = require(${JSON.stringify(root)}); ${BUSY}`,
      { eval: true },
    );
    worker.on('error', () => {});
    if (i % 10 === 0) {
      // Straight away: perhaps while it is still loading the module.
      await worker.terminate();
    } else {
      await new Promise((resolve) => worker.once('message', resolve));
      await new Promise((resolve) => setTimeout(resolve, i % 7));
      await worker.terminate();
    }
  }
  // Still alive, and the module still works here and in a new worker.
  const gif = require(root);
  assert.deepEqual(gif.hexToRgb(['#010203']), Buffer.from([1, 2, 3]));
  const { done } = run(`parentPort.postMessage(gif.rgbToHex(Buffer.from([1, 2, 3])));`);
  assert.deepEqual((await done)[0], ['#010203']);
});

test('promise encodes in several workers and on the main thread at once give the sync bytes; a worker ended mid-promise leaves the process running', async () => {
  const source = `
const { encodeAnimation } = require(${JSON.stringify(path.join(root, 'promises.js'))});
const frames = Array.from({ length: 12 }, (_, i) => {
  const rgba = Buffer.alloc(96 * 64 * 4);
  for (let p = 0; p < rgba.length; p += 4) rgba.set([(p * 13 + i * 7) & 255, (p >> 6) & 255, (i * 29 + (p >> 9)) & 255, 255], p);
  return { rgba, delay: i };
});
(async () => {
  const gif = await encodeAnimation(frames, { width: 96, height: 64, threads: workerData.threads });
  parentPort.postMessage(require('node:crypto').createHash('sha256').update(gif).digest('hex'));
  if (workerData.hang) {
    // Busy with a long encode when it is terminated.
    parentPort.postMessage('started');
    const big = Array.from({ length: 40 }, (_, i) => ({ rgba: Buffer.alloc(400 * 300 * 4, i) }));
    await encodeAnimation(big.map((f, i) => ({ rgba: f.rgba.map((v, j) => (v + j * i) & 255) })), { width: 400, height: 300, speed: 1 });
  }
})();
`;
  const { encodeAnimation: encodeSync } = require(path.join(root, 'animation.js'));
  const { encodeAnimation } = require(path.join(root, 'promises.js'));
  const frames = Array.from({ length: 12 }, (_, i) => {
    const rgba = Buffer.alloc(96 * 64 * 4);
    for (let p = 0; p < rgba.length; p += 4) rgba.set([(p * 13 + i * 7) & 255, (p >> 6) & 255, (i * 29 + (p >> 9)) & 255, 255], p);
    return { rgba, delay: i };
  });
  const want = require('node:crypto').createHash('sha256').update(encodeSync(frames, { width: 96, height: 64, threads: 1 })).digest('hex');
  const runs = [1, 2, 4, 8].map((threads) => run(source, { threads }));
  const mainThread = encodeAnimation(frames, { width: 96, height: 64, threads: 3 });
  const hashes = (await Promise.all(runs.map((r) => r.done))).map((m) => m[0]);
  assert.deepEqual(hashes, [want, want, want, want]);
  assert.equal(require('node:crypto').createHash('sha256').update(await mainThread).digest('hex'), want);

  for (let i = 0; i < 3; i++) {
    const doomed = run(source, { threads: 2 + i, hang: true });
    doomed.done.catch(() => {}); // a terminated worker exits with code 1
    await new Promise((resolve) => {
      doomed.worker.on('message', (m) => { if (m === 'started') setTimeout(resolve, 20 * i); });
    });
    await doomed.worker.terminate();
  }
  // The module still works here after the terminated workers.
  assert.equal(require('node:crypto').createHash('sha256').update(await encodeAnimation(frames, { width: 96, height: 64 })).digest('hex'), want);
});
