'use strict';
// Memory over many objects. Each case runs in a child process of its own (node --expose-gc),
// so that its figures start from a fresh heap:
//  - some 10^5 frames, encoders, decoders and quantisers made and dropped: after a warm-up, the
//    resident size must level off (the second half of the loop may not grow like the first);
//  - loops that make large objects without ever calling gc(): the garbage collector only knows
//    of native memory that is reported to it, so the resident size stays bounded only if it is;
//  - objects kept alive: the native memory reported for them must account for most of what
//    they add to the resident size.
// Under the WebAssembly build (GIFSMITH_FORCE_WASM=1) the resident size includes a heap that
// grows and never shrinks, so it shows the largest amount ever held at once, not what is left
// behind. There the level-off loops also count the bytes allocated in that heap after each
// collection (src/wasm/heap.cpp counts every allocation): those must stay level, or something
// is never freed.
// The loops yield to the event loop now and then: Node.js runs native finalisers from there,
// never inside a synchronous loop.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
// Under the sanitizer runs (npm run test:asan) everything is several times slower and
// LeakSanitizer watches every allocation anyway; the loops are shortened there.
const sanitized = /asan/.test(process.env.LD_PRELOAD || '');
const SCALE = sanitized ? 0.1 : 1;
const MB = 1024 * 1024;

// Runs `body` (an async function body) in a child with the module loaded as `gif` and a few
// helpers; its resolved value comes back through stdout as JSON.
function child(body, extraEnv = {}) {
  const script = `
'use strict';
const gif = require(${JSON.stringify(root)});
const rss = () => process.memoryUsage().rss;
const external = () => process.memoryUsage().external;
// The WebAssembly heap ({ size(), inUse() }) when the main entry runs on it.
const wasmHeap = require.cache[require.resolve(${JSON.stringify(path.join(root, 'wasm.js'))})]?.gifsmithHeap;
const tick = () => new Promise(setImmediate);
// Collect, then let the finalisers run, a few times over.
async function settle() {
  for (let i = 0; i < 4; i++) { global.gc(); await tick(); }
}
// A GIF of w x h pixels: one frame of indices i mod 7, through the module's own encoder.
function smallGif(w, h) {
  const e = new gif.Encoder(w, h, Buffer.from([0,0,0, 255,0,0, 0,255,0, 0,0,255, 9,9,9, 99,99,99, 200,1,2, 3,4,5]));
  const idx = Buffer.alloc(w * h);
  for (let i = 0; i < idx.length; i++) idx[i] = i % 7;
  e.addFrame(gif.Frame.fromIndexedPixels(w, h, idx));
  return e.getBuffer();
}
(async () => { ${body} })().then(
  (value) => { process.stdout.write('\\n' + JSON.stringify(value) + '\\n'); },
  (error) => { console.error(error); process.exit(1); },
);
`;
  // ASan holds freed memory in quarantine (256 MB by default) to catch late uses; resident
  // sizes only mean something here without it.
  const base = { ...process.env, ...extraEnv };
  const env = sanitized
    ? { ...base, ASAN_OPTIONS: `${process.env.ASAN_OPTIONS || ''}:quarantine_size_mb=0:thread_local_quarantine_size_kb=0` }
    : base;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8', maxBuffer: 16 * MB, env });
  assert.equal(r.status, 0, `child failed (status ${r.status}, signal ${r.signal}):\n${r.stderr}`);
  const lines = r.stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
}

// Makes and drops `n` objects with `step(i)` (awaited when it returns a promise); returns the
// resident size after the warm-up (a tenth of the loop, or `warmShare` of it), half-way through
// the rest and at the end, each after a full collection.
const LEVEL_OFF = `
async function levels(n, step, warmShare = 0.1) {
  const warm = Math.floor(n * warmShare), half = warm + Math.floor((n - warm) / 2);
  const marks = [];
  const heapMarks = [];
  const mark = () => {
    marks.push(rss());
    if (wasmHeap) heapMarks.push({ inUse: wasmHeap.inUse(), size: wasmHeap.size() });
  };
  for (let i = 0; i < n; i++) {
    if (i === warm || i === half) { await settle(); mark(); }
    const pending = step(i);
    if (pending && typeof pending.then === 'function') await pending;
    if (i % 500 === 0) await tick();
  }
  await settle();
  mark();
  return { start: marks[0], mid: marks[1], end: marks[2], n, heap: wasmHeap ? heapMarks : null };
}
`;

function assertLevelsOff(t, name, { start, mid, end, n, heap }) {
  const first = mid - start;
  const second = end - mid;
  t.diagnostic(
    `${name}: ${n} iterations, resident size ${(start / MB).toFixed(1)} MB after warm-up, ` +
      `+${(first / MB).toFixed(1)} MB in the first half, +${(second / MB).toFixed(1)} MB in the second`,
  );
  // A leak grows both halves alike; a settling heap grows only the first. 16 MB allow for the
  // allocator's own ups and downs.
  assert.ok(second <= Math.max(first / 2, 0) + 16 * MB, `${name}: still growing in the second half`);
  if (!heap) return;
  const inUse = heap.map((h) => h.inUse);
  t.diagnostic(
    `${name}: WebAssembly heap ${heap.map((h) => (h.size / MB).toFixed(0)).join(' / ')} MB, ` +
      `in use after collection ${inUse.join(' / ')} bytes`,
  );
  // Tens of thousands of iterations per half: 256 KiB is less than 8 bytes left behind by each.
  assert.ok(inUse[2] - inUse[1] <= Math.max(inUse[1] - inUse[0], 0) / 2 + 256 * 1024,
    `${name}: bytes in use in the WebAssembly heap still growing in the second half`);
}

const N = Math.round(100000 * SCALE);

test('10^5 frames made and dropped: the resident size levels off', (t) => {
  const r = child(`${LEVEL_OFF}
    const rgba = Buffer.alloc(32 * 32 * 4, 7);
    const pal = Buffer.alloc(768, 3);
    return levels(${N}, (i) => {
      const f = gif.Frame.fromRgba(32, 32, rgba, 1 + (i % 30));
      f.delay = i & 0xffff;
      f.setPalette(pal);
      if (i % 3 === 0) f.setBuffer(rgba.subarray(0, 1024));
      if (i % 5 === 0) gif.Frame.fromIndexedPixels(16, 16, rgba.subarray(0, 256), pal, 3).buffer;
      if (i % 7 === 0) gif.Frame.fromHex(2, 1, ['#abc', '#12345678']);
      if (i % 11 === 0) gif.hexToRgba(['#010203', '#040506']);
      // Refusals on the way: no path may keep what it made before failing.
      if (i % 13 === 0) try { gif.Frame.fromRgba(32, 32, rgba.subarray(1)); } catch (e) {}
      if (i % 17 === 0) try { gif.Frame.fromHex(1, 1, ['#zz']); } catch (e) {}
      return f.buffer.length;
    });`);
  assertLevelsOff(t, 'frames', r);
});

test('10^5 encoders, each given frames: the resident size levels off', (t) => {
  const r = child(`${LEVEL_OFF}
    const pal = Buffer.alloc(768, 3);
    const indexed = gif.Frame.fromIndexedPixels(16, 16, Buffer.alloc(256, 1), pal);
    const rgba = Buffer.alloc(16 * 16 * 4);
    for (let i = 0; i < rgba.length; i++) rgba[i] = (i * 37) & 0xff;  // many colours: NeuQuant
    const quantised = gif.Frame.fromRgba(16, 16, rgba, 30);
    return levels(${N}, (i) => {
      const e = new gif.Encoder(16, 16, i % 2 ? pal : undefined);
      e.setRepeat(i % 3);
      e.addFrame(indexed);
      if (i % 50 === 0) e.addFrame(quantised);
      if (i % 9 === 0) try { e.addFrame(gif.Frame.fromRgba(1, 1, Buffer.alloc(4))); } catch (err) {}
      return e.getBuffer().length;
    });`);
  assertLevelsOff(t, 'encoders', r);
});

test('10^5 decoders, reading frames and failing: the resident size levels off', (t) => {
  const r = child(`${LEVEL_OFF}
    const good = smallGif(20, 20);
    const cut = good.subarray(0, good.length - 10);
    const options = new gif.DecodeOptions();
    options.setColorOutput(gif.ColorOutput.Rgba);
    return levels(${N}, (i) => {
      const d = i % 2 ? new gif.Decoder(good) : options.readInfo(good);
      const f = d.readNextFrame();
      d.palette;
      d.readNextFrame();
      if (i % 4 === 0) try { new gif.Decoder(cut).readNextFrame(); } catch (e) {}
      if (i % 6 === 0) try { new gif.Decoder(good.subarray(0, 5)); } catch (e) {}
      return f.buffer.length;
    });`);
  assertLevelsOff(t, 'decoders', r);
});

test('10^5 quantisers trained and asked: the resident size levels off', (t) => {
  const r = child(`${LEVEL_OFF}
    const px = Buffer.alloc(64 * 4);
    for (let i = 0; i < px.length; i++) px[i] = (i * 73) & 0xff;
    const probe = Buffer.from([1, 2, 3, 255]);
    return levels(${N}, (i) => {
      const q = new gif.NeuQuant(1 + (i % 30), 16 + (i % 64), px);
      q.indexOf(probe);
      q.lookup(3);
      if (i % 4 === 0) q.colorMapRgba();
      if (i % 10 === 0) try { new gif.NeuQuant(0, 16, px); } catch (e) {}
      return q.colorMapRgb().length;
    });`);
  assertLevelsOff(t, 'quantisers', r);
});

test('10^4 promise calls, settled, refused and aborted, on several threads: the resident size levels off', (t) => {
  const r = child(`${LEVEL_OFF}
    const promises = require(${JSON.stringify(path.join(root, 'promises.js'))});
    const frames = [0, 1, 2].map((k) => {
      const rgba = Buffer.alloc(24 * 24 * 4);
      for (let i = 0; i < rgba.length; i += 4) rgba.set([(i * k) & 0xff, 40 * k, i & 0x7f, 255], i);
      return { rgba, width: 24, height: 24, delay: 5 };
    });
    const many = Buffer.alloc(32 * 32 * 4);
    for (let i = 0; i < many.length; i++) many[i] = (i * 73) & 0xff;
    const still = smallGif(20, 20);
    const cut = still.subarray(0, still.length - 10);
    return levels(${Math.round(N / 10)}, async (i) => {
      const threads = 1 + (i % 3);
      const gifBytes = await promises.encodeAnimation(frames, { threads, colors: i % 2 ? 256 : 16 });
      await promises.optimize(gifBytes, { threads });
      await promises.probe(gifBytes);
      for await (const f of promises.composeFrames(gifBytes)) void f.rgba;
      if (i % 4 === 0) await promises.quantize(many, { width: 32, height: 32, dither: 'floyd-steinberg' });
      // Refused by the stream, and stopped at some moment of the work or before it.
      await promises.optimize(cut).catch(() => {});
      const controller = new AbortController();
      const aborted = promises.encodeAnimation(frames, { threads, signal: controller.signal });
      if (i % 3 === 0) controller.abort();
      else setImmediate(() => controller.abort());
      await aborted.catch(() => {});
      return gifBytes.length;
    // The pool's threads each grow an allocator arena of their own before the sizes settle.
    }, 0.4);`);
  assertLevelsOff(t, 'promise calls', r);
});

// On one thread of each kind: every thread that encodes a frame this large keeps working memory
// of its own for the next (code tables, scratch, its allocator's arena: some 120 MB for each of
// libuv's threads and 50 MB for each pool thread here), and which threads a call lands on is
// the scheduler's choice. With four libuv threads and a helper from the pool, the resident size
// went on growing in steps of that size for as long as calls still reached a thread for the
// first time (up to some 760 MB), in either half of the loop: that is not what this test is
// about. One libuv thread and `threads: 1` leave only what each call's result holds.
test('promise GIFs of several MB, each a Buffer over the job\'s memory: the resident size levels off', (t) => {
  const r = child(`${LEVEL_OFF}
    const promises = require(${JSON.stringify(path.join(root, 'promises.js'))});
    // Two frames of noise over at most 256 colours: a GIF of more than 4 MiB, handed over rather
    // than copied.
    let s = 9;
    const frames = [0, 1].map(() => {
      const rgba = Buffer.alloc(1500 * 1400 * 4);
      for (let i = 0; i < rgba.length; i += 4) {
        s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
        rgba.set([s & 255, (s * 7) & 255, 255 - (s & 255), 255], i);
      }
      return { rgba, delay: 4 };
    });
    return levels(${Math.max(8, Math.round(40 * SCALE))}, async () => {
      const out = await promises.encodeAnimation(frames, { width: 1500, height: 1400, threads: 1 });
      if (out.length <= 4 * 1024 * 1024) throw new Error(\`the GIF is only \${out.length} bytes\`);
      return out.length;
    }, 0.25);`, { UV_THREADPOOL_SIZE: '1' });
  assertLevelsOff(t, 'large promise GIFs', r);
});

// Loops of large objects with no gc() call and next to no JavaScript allocation: only the
// native memory reported to the garbage collector makes it collect, so the peak resident size
// stays bounded only if each object's native memory is reported.
const PEAK = `
async function peak(n, make) {
  await settle();
  const base = rss();
  let top = base;
  for (let i = 0; i < n; i++) {
    make(i);
    if (i % 10 === 0) { top = Math.max(top, rss()); await tick(); }
  }
  return { growth: top - base, n };
}
`;

// What one object of each loop holds: pixels, input copy, the writer's 2 MiB code table (and
// for the large frame its 0.3 MiB stream), the quantiser's map and search columns, the
// reader's LZW tables and read window.
const HELD = {
  'frames of 1 MiB': MB,
  'decoders of a 1 MiB input': MB,
  'encoders given one small frame': 2 * MB,
  'encoders given one 512 x 512 frame': 2.3 * MB,
  'quantisers of 65536 colours': 1.3 * MB,
  'decoders reading an 8 x 8 frame': 60 * 1024,
};

test('loops of objects holding native memory stay bounded without explicit collection', (t) => {
  const n = Math.round(1200 * (sanitized ? 0.25 : 1));
  const r = child(`${PEAK}
    const big = Buffer.alloc(512 * 512 * 4, 9);  // 1 MiB of RGBA
    const input = Buffer.concat([smallGif(8, 8), Buffer.alloc(1 << 20)]);  // 1 MiB after the trailer
    const idx = Buffer.alloc(512 * 512);
    for (let i = 0; i < idx.length; i++) idx[i] = (i ^ (i >> 9)) & 255;
    const pal = Buffer.alloc(768, 5);
    const large = gif.Frame.fromIndexedPixels(512, 512, idx, pal);
    const small = gif.Frame.fromIndexedPixels(64, 64, idx.subarray(0, 4096), pal);
    const px = Buffer.alloc(4096 * 4);
    for (let i = 0; i < px.length; i++) px[i] = (i * 31) & 255;
    const tiny = smallGif(8, 8);
    return {
      'frames of 1 MiB': await peak(${n}, () => gif.Frame.fromRgba(512, 512, big)),
      'decoders of a 1 MiB input': await peak(${n}, () => new gif.Decoder(input)),
      // Its output is small; what it holds is the compressor's code table.
      'encoders given one small frame': await peak(${n}, () => new gif.Encoder(64, 64).addFrame(small)),
      'encoders given one 512 x 512 frame': await peak(Math.ceil(${n} / 2), () => new gif.Encoder(512, 512).addFrame(large)),
      'quantisers of 65536 colours': await peak(${n}, () => new gif.NeuQuant(30, 65536, px)),
      'decoders reading an 8 x 8 frame': await peak(${n} * 16, () => new gif.Decoder(tiny).readNextFrame()),
    };`);
  for (const [name, { growth, n: count }] of Object.entries(r)) {
    t.diagnostic(`${name}: ${count} made, peak growth ${(growth / MB).toFixed(0)} MB`);
  }
  for (const [name, { growth, n: count }] of Object.entries(r)) {
    // A quarter of what the loop would hold uncollected; no less than 128 MB, since the
    // collector lets some 64 MB of reported memory pile up before it acts.
    const held = count * HELD[name];
    assert.ok(held >= 256 * MB, `${name}: the loop is long enough to show a fault`);
    assert.ok(growth < Math.max(held / 4, 128 * MB), `${name}: peak growth ${(growth / MB).toFixed(0)} MB for ${count} objects`);
  }
});

// The same without ever yielding: Node.js runs no finaliser inside a synchronous loop, so an
// encoder's stream stays bounded only if the collector alone can free it (the stream lives
// in memory the Encoder object holds, not in memory its finaliser frees). The WebAssembly
// build keeps records' bytes in its own heap, freed by finalisers: not checked there.
const onWasm = process.env.GIFSMITH_FORCE_WASM === '1';
test('a synchronous loop of encoders, never yielding, stays bounded', { skip: onWasm }, (t) => {
  const n = Math.round(400 * (sanitized ? 0.25 : 1));
  const r = child(`
    await settle();
    const idx = Buffer.alloc(512 * 512);
    let s = 7;
    for (let i = 0; i < idx.length; i++) { s = (s * 1103515245 + 12345) >>> 0; idx[i] = s >>> 24; }
    const pal = Buffer.alloc(768, 5);
    const frame = gif.Frame.fromIndexedPixels(512, 512, idx, pal);
    const base = rss();
    let top = base;
    let bytes = 0;
    for (let i = 0; i < ${n}; i++) {
      const encoder = new gif.Encoder(512, 512);
      for (let k = 0; k < 10; k++) encoder.addFrame(frame);
      bytes += encoder.getBuffer().length;
      if (i % 10 === 0) top = Math.max(top, rss());
    }
    return { growth: top - base, held: bytes };`);
  t.diagnostic(`${n} encoders, ${(r.held / MB).toFixed(0)} MB of streams, peak growth ${(r.growth / MB).toFixed(0)} MB`);
  assert.ok(r.held >= (sanitized ? 64 : 256) * MB, 'the loop is long enough to show a fault');
  assert.ok(r.growth < Math.max(r.held / 4, 128 * MB), `peak growth ${(r.growth / MB).toFixed(0)} MB`);
});
