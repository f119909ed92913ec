'use strict';
// gifsmith/promises against its synchronous twins: the same bytes and values for arrays,
// iterables and async iterables and for every thread count; the same errors as rejections;
// probe against the corpus answers; aborts at random moments; progress; the process exiting
// once nothing is pending; the server example answering /ping while it encodes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');

const root = path.resolve(__dirname, '..');
const built = ['Release', 'Debug'].some((c) => fs.existsSync(path.join(root, 'build', c, 'gifsmith.node')));
const skip = built || process.env.GIFSMITH_ADDON ? false : 'the addon is not built';
const env = { ...process.env };
if (env.GIFSMITH_ADDON) env.GIFSMITH_ADDON = path.resolve(env.GIFSMITH_ADDON);

const sync = skip ? null : require('gifsmith/animation');
const promises = skip ? null : require('gifsmith/promises');

// Photo-like frames: smooth gradients with noise (far more than 256 colours), drifting; with
// `transparent`, a hole that moves; with `few`, only a handful of colours (a global palette).
function frames({ w, h, count, transparent = false, few = false, seed = 1 }) {
  let s = seed;
  const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) >>> 16) & 255;
  const out = [];
  for (let i = 0; i < count; i++) {
    const rgba = Buffer.alloc(w * h * 4);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const o = (y * w + x) * 4;
        if (few) {
          const v = ((x >> 3) + (y >> 3) + i) % 5;
          rgba.set([v * 50, 255 - v * 40, v * 20, 255], o);
        } else {
          rgba.set([(x * 3 + i * 5 + (rnd() & 15)) & 255, (y * 4 + (rnd() & 15)) & 255, (x + y + i * 9) & 255, 255], o);
        }
        if (transparent && Math.abs(x - ((i * 7) % w)) < 6 && y > h / 3) rgba[o + 3] = 0;
      }
    }
    out.push({ rgba, delay: 2 + (i % 3) });
  }
  return out;
}

async function* slowly(list) {
  for (const f of list) {
    await new Promise((r) => setImmediate(r));
    yield f;
  }
}

test('promise results equal the synchronous ones byte for byte, for every input form and thread count', { skip }, async () => {
  const cases = [
    { what: 'photo frames', w: 96, h: 64, frames: frames({ w: 96, h: 64, count: 9 }) },
    { what: 'photo frames with transparency', w: 80, h: 50, frames: frames({ w: 80, h: 50, count: 7, transparent: true }) },
    { what: 'few colours (global palette)', w: 64, h: 40, frames: frames({ w: 64, h: 40, count: 6, few: true, transparent: true }) },
  ];
  for (const c of cases) {
    const opts = { width: c.w, height: c.h, repeat: 3, speed: 12 };
    const reference = sync.encodeAnimation(c.frames, { ...opts, threads: 1 });
    for (const threads of [1, 3, 8]) {
      assert.deepEqual(sync.encodeAnimation(c.frames, { ...opts, threads }), reference, `${c.what}: sync, ${threads} threads`);
      const inputs = [['array', c.frames], ['iterable', new Set(c.frames)], ['async iterable', slowly(c.frames)]];
      for (const [form, input] of inputs) {
        const gif = await promises.encodeAnimation(input, { ...opts, threads });
        assert.deepEqual(gif, reference, `${c.what}: ${form}, ${threads} threads`);
      }
    }
  }
});

test('with the quality options the bytes are the same for every thread count, sync and promised', { skip }, async () => {
  const photo = frames({ w: 72, h: 48, count: 7, transparent: true, seed: 5 });
  const few = frames({ w: 64, h: 40, count: 5, few: true, seed: 3 });
  const cases = [
    ['floyd-steinberg, 64 colours, local', photo, { colors: 64, dither: 'floyd-steinberg', palette: 'local' }],
    ['ordered, global palette', photo, { dither: 'ordered', palette: 'global', colors: 32 }],
    ['lossy and tolerance', photo, { lossy: 60, tolerance: 6, alphaThreshold: 1 }],
    ['few colours, lossy, global', few, { lossy: 120, palette: 'auto' }],
  ];
  for (const [what, list, quality] of cases) {
    const opts = { width: list === few ? 64 : 72, height: list === few ? 40 : 48, speed: 15, ...quality };
    const reference = sync.encodeAnimation(list, { ...opts, threads: 1 });
    for (const threads of [2, 5]) {
      assert.deepEqual(sync.encodeAnimation(list, { ...opts, threads }), reference, `${what}: sync, ${threads} threads`);
      assert.deepEqual(await promises.encodeAnimation(slowly(list), { ...opts, threads }), reference, `${what}: promised, ${threads} threads`);
    }
  }
});

test('quantize and optimize promised give the synchronous bytes', { skip }, async () => {
  const [picture] = frames({ w: 40, h: 30, count: 1, transparent: true, seed: 9 });
  const quantizeCases = [
    ['default', {}],
    ['16 colours, floyd-steinberg', { width: 40, height: 30, colors: 16, dither: 'floyd-steinberg' }],
    ['8 colours, ordered, alpha 1', { width: 40, height: 30, colors: 8, dither: 'ordered', alphaThreshold: 1, speed: 3 }],
  ];
  for (const [what, opts] of quantizeCases) {
    const want = sync.quantize(picture.rgba, opts);
    const got = await promises.quantize(picture.rgba, opts);
    assert.deepEqual(got, want, `quantize ${what}`);
    assert.ok(Buffer.isBuffer(got.palette) && Buffer.isBuffer(got.indices), `quantize ${what}: Buffers`);
  }
  // A GIF with room to shrink: written frame by frame as full screens, the first frame twice.
  const list = frames({ w: 48, h: 32, count: 5, transparent: true, seed: 4 });
  const gif = sync.encodeAnimation([list[0], ...list], { width: 48, height: 32, colors: 200 });
  const optimizeCases = [['lossless', {}], ['lossy 80, 64 colours', { lossy: 80, colors: 64, dither: 'ordered' }],
    ['tolerance', { tolerance: 10, speed: 20 }]];
  for (const [what, opts] of optimizeCases) {
    const want = sync.optimize(gif, opts);
    const got = await promises.optimize(gif, opts);
    assert.ok(Buffer.isBuffer(got), `optimize ${what}: a Buffer`);
    assert.deepEqual(got, want, `optimize ${what}`);
  }
  // Progress of optimize counts frames written, up to the frame count.
  const seen = [];
  await promises.optimize(gif, { lossy: 40, onProgress: (p) => seen.push(p) });
  assert.deepEqual(seen.at(-1), { done: list.length + 1, total: list.length + 1 });
});

test('frames changed or dropped after the call do not change the promised GIF', { skip }, async () => {
  const list = frames({ w: 48, h: 32, count: 6 });
  const copy = list.map((f) => ({ rgba: Buffer.from(f.rgba), delay: f.delay }));
  const reference = sync.encodeAnimation(copy, { width: 48, height: 32 });
  const pending = promises.encodeAnimation(list, { width: 48, height: 32 });
  for (const f of list) f.rgba.fill(0x5a);
  list.length = 0;
  assert.deepEqual(await pending, reference);
});

// Each bad call against its synchronous twin: the promise rejects with the same code, message
// and reason that the twin throws, and nothing is thrown synchronously.
test('every error of a synchronous twin is a rejection with the same code, message and reason', { skip }, async () => {
  const good = frames({ w: 4, h: 4, count: 2 });
  const truncated = Buffer.alloc(0);
  const gif = sync.encodeAnimation(good, { width: 4, height: 4 });
  const cut = gif.subarray(0, gif.length - 12);
  const noPictures = (it) => { for (const f of it) void f.rgba; };
  const cases = [
    ['encodeAnimation', 'no frames', () => sync.encodeAnimation([]), () => promises.encodeAnimation([])],
    ['encodeAnimation', 'not frames', () => sync.encodeAnimation(42), () => promises.encodeAnimation(42)],
    ['encodeAnimation', 'wrong size', () => sync.encodeAnimation([{ rgba: Buffer.alloc(3) }], { width: 2, height: 2 }),
      () => promises.encodeAnimation([{ rgba: Buffer.alloc(3) }], { width: 2, height: 2 })],
    ['encodeAnimation', 'threads 0', () => sync.encodeAnimation(good, { width: 4, height: 4, threads: 0 }),
      () => promises.encodeAnimation(good, { width: 4, height: 4, threads: 0 })],
    ['encodeAnimation', 'threads 65', () => sync.encodeAnimation(good, { width: 4, height: 4, threads: 65 }),
      () => promises.encodeAnimation(slowly(good), { width: 4, height: 4, threads: 65 })],
    ['encodeAnimation', 'bad delay', () => sync.encodeAnimation([{ rgba: good[0].rgba, delay: -1 }], { width: 4, height: 4 }),
      () => promises.encodeAnimation(slowly([{ rgba: good[0].rgba, delay: -1 }]), { width: 4, height: 4 })],
    ['probe', 'not bytes', () => sync.probe('GIF'), () => promises.probe('GIF')],
    ['probe', 'empty', () => sync.probe(truncated), () => promises.probe(truncated)],
    ['probe', 'cut short', () => sync.probe(cut), () => promises.probe(cut)],
    ['probe', 'bad limit', () => sync.probe(gif, { memoryLimit: 0 }), () => promises.probe(gif, { memoryLimit: 0 })],
    ['quantize', 'not bytes', () => sync.quantize([1, 2, 3, 4]), () => promises.quantize([1, 2, 3, 4])],
    ['quantize', 'not whole pixels', () => sync.quantize(Buffer.alloc(6)), () => promises.quantize(Buffer.alloc(6))],
    ['quantize', 'dither without size', () => sync.quantize(good[0].rgba, { dither: 'ordered' }),
      () => promises.quantize(good[0].rgba, { dither: 'ordered' })],
    ['quantize', 'colors 1', () => sync.quantize(good[0].rgba, { colors: 1 }), () => promises.quantize(good[0].rgba, { colors: 1 })],
    ['optimize', 'not bytes', () => sync.optimize('GIF'), () => promises.optimize('GIF')],
    ['optimize', 'empty', () => sync.optimize(truncated), () => promises.optimize(truncated)],
    ['optimize', 'cut short', () => sync.optimize(cut), () => promises.optimize(cut)],
    ['optimize', 'lossy 201', () => sync.optimize(gif, { lossy: 201 }), () => promises.optimize(gif, { lossy: 201 })],
    ['optimize', 'colors 1', () => sync.optimize(gif, { colors: 1 }), () => promises.optimize(gif, { colors: 1 })],
    ['composeFrames', 'not bytes', () => noPictures(sync.composeFrames(null)), () => promises.composeFrames(null).next()],
    ['composeFrames', 'cut short', () => noPictures(sync.composeFrames(cut)),
      async () => { for await (const f of promises.composeFrames(cut)) void f; }],
  ];
  for (const [fn, what, runSync, runAsync] of cases) {
    let thrown = null;
    try {
      runSync();
    } catch (err) {
      thrown = err;
    }
    assert.ok(thrown, `${fn} ${what}: the synchronous twin throws`);
    let returned;
    assert.doesNotThrow(() => { returned = runAsync(); }, `${fn} ${what}: nothing thrown synchronously`);
    const rejected = await returned.then(() => null, (err) => err);
    assert.ok(rejected instanceof Error, `${fn} ${what}: rejects`);
    assert.deepEqual({ code: rejected.code, message: rejected.message, reason: rejected.reason },
      { code: thrown.code, message: thrown.message, reason: thrown.reason }, `${fn} ${what}`);
  }
});

test('probe gives the corpus answers without decoding pixels, for frames without a colour table too', { skip }, async (t) => {
  const corpus = process.env.GIFSMITH_CORPUS || path.join(root, '..', 'shared', 'corpus');
  const expectedFile = path.join(corpus, 'expected.json');
  if (!fs.existsSync(expectedFile)) return t.skip('no corpus');
  const { files } = JSON.parse(fs.readFileSync(expectedFile, 'utf8'));
  let checked = 0;
  let withoutTable = 0;
  for (const [name, want] of Object.entries(files)) {
    if (want.giflib?.outcome !== 'trailer' || !want.frames || want.netscape_loop_blocks) continue;
    const bytes = fs.readFileSync(path.join(corpus, name));
    const loop = want.netscape_loop_before_first_image;
    const expected = {
      width: want.screen.width,
      height: want.screen.height,
      frameCount: want.frame_count,
      loopCount: loop === null || loop === undefined ? 0 : loop === 0 ? -1 : loop,
      delays: want.frames.map((f) => f.delay),
      duration: want.frames.reduce((sum, f) => sum + f.delay * 10, 0),
      hasTransparency: want.frames.some((f) => f.transparent_index !== null),
    };
    assert.deepEqual(sync.probe(bytes), expected, name);
    assert.deepEqual(await promises.probe(bytes), expected, `${name} (promise)`);
    if (want.screen.global_palette_colors === null && want.frames.some((f) => f.local_palette_colors === null)) withoutTable++;
    checked++;
  }
  assert.ok(checked >= 20, `only ${checked} corpus files checked`);
  t.diagnostic(`${checked} corpus files, ${withoutTable} with frames that have no colour table`);
});

test('composeFrames as an async iterable gives the frames of the synchronous one', { skip }, async () => {
  const list = frames({ w: 40, h: 30, count: 8, transparent: true });
  const gif = sync.encodeAnimation(list, { width: 40, height: 30 });
  const want = [...sync.composeFrames(gif)].map((f) => ({ ...f, rgba: f.rgba }));
  const got = [];
  for await (const f of promises.composeFrames(gif)) got.push({ ...f });
  assert.deepEqual(got, want);
});

test('onProgress reports frames done in order on the JavaScript thread, ending with the total', { skip }, async () => {
  const list = frames({ w: 128, h: 96, count: 30 });
  const seen = [];
  await promises.encodeAnimation(list, { width: 128, height: 96, threads: 2, speed: 1, onProgress: (p) => seen.push(p) });
  assert.ok(seen.length >= 1);
  assert.deepEqual(seen.at(-1), { done: 30, total: 30 });
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i].done > seen[i - 1].done, 'done only grows');
  for (const p of seen) assert.ok(p.total === 30 || p.total === undefined);
});

test('aborted at random moments, calls reject with AbortError (or finish whole) and leave the module working', { skip }, async () => {
  const list = frames({ w: 160, h: 120, count: 16 });
  const reference = sync.encodeAnimation(list, { width: 160, height: 120, threads: 1 });
  const gif = reference;
  let aborted = 0;
  for (let i = 0; i < 24; i++) {
    const controller = new AbortController();
    const when = (i * 37) % 60;
    const threads = 1 + (i % 4) * 2;
    const kind = i % 3;
    const call = kind === 0 ? promises.encodeAnimation(list, { width: 160, height: 120, threads, signal: controller.signal })
      : kind === 1 ? promises.probe(gif, { signal: controller.signal })
      : (async () => { const out = []; for await (const f of promises.composeFrames(gif, { signal: controller.signal })) out.push(f); return out; })();
    setTimeout(() => controller.abort(new Error('stop')), when);
    const outcome = await call.then((v) => ({ v }), (err) => ({ err }));
    if (outcome.err) {
      assert.equal(outcome.err.name, 'AbortError', outcome.err.stack);
      assert.equal(outcome.err.cause.message, 'stop');
      aborted++;
    } else if (kind === 0) {
      assert.deepEqual(outcome.v, reference, 'a call that finished before the abort is whole');
    }
  }
  assert.ok(aborted > 0, 'some calls were stopped');
  // An already aborted signal rejects at once; the module still encodes afterwards.
  const err = await promises.encodeAnimation(list, { width: 160, height: 120, signal: AbortSignal.abort() }).catch((e) => e);
  assert.equal(err.name, 'AbortError');
  assert.deepEqual(await promises.encodeAnimation(list, { width: 160, height: 120, threads: 4 }), reference);
});

test('an abort straight after the call rejects with AbortError, for every function and build', { skip }, async () => {
  // Natively the work is already on a thread when the abort comes; in the WebAssembly build it
  // starts a turn later and must not run at all. Either way the caller sees a rejection.
  const list = frames({ w: 64, h: 48, count: 4 });
  const gif = sync.encodeAnimation(list, { width: 64, height: 48 });
  const starts = [
    ['encodeAnimation', (signal) => promises.encodeAnimation(list, { width: 64, height: 48, threads: 2, signal })],
    ['probe', (signal) => promises.probe(gif, { signal })],
    ['quantize', (signal) => promises.quantize(list[0].rgba, { signal })],
    ['optimize', (signal) => promises.optimize(gif, { signal })],
    ['composeFrames', (signal) => promises.composeFrames(gif, { signal }).next()],
  ];
  for (const [name, start] of starts) {
    const controller = new AbortController();
    const call = start(controller.signal);
    controller.abort(new Error('stop'));
    const err = await call.then(() => null, (e) => e);
    assert.equal(err?.name, 'AbortError', name);
    assert.equal(err.cause.message, 'stop', name);
  }
  assert.deepEqual(await promises.encodeAnimation(list, { width: 64, height: 48 }), gif, 'the module still encodes');
});

test('the process exits once nothing is pending, also after aborted calls', { skip }, () => {
  const script = `
const p = require('gifsmith/promises');
const rgba = Buffer.alloc(256 * 256 * 4, 7);
const frames = Array.from({ length: 20 }, (_, i) => ({ rgba: Buffer.alloc(256 * 256 * 4, i * 11) }));
const c = new AbortController();
p.encodeAnimation(frames, { width: 256, height: 256, signal: c.signal, onProgress() {} }).catch((e) => console.log(e.name));
c.abort();
p.encodeAnimation(frames, { width: 256, height: 256, threads: 8, onProgress() {} }).then((g) => console.log('bytes', g.length));
`;
  const r = spawnSync(process.execPath, ['-e', script], { cwd: root, env, encoding: 'utf8', timeout: 60000 });
  assert.equal(r.signal, null, 'it ended by itself');
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /AbortError/);
  assert.match(r.stdout, /bytes \d+/);
});

function get(port, pathName) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: pathName }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks), at: Date.now() }));
    }).on('error', reject);
  });
}

test('examples/server.js serves an animation made with gifsmith/promises and answers /ping meanwhile', { skip }, async () => {
  const server = spawn(process.execPath, [path.join(root, 'examples', 'server.js'), '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const port = await new Promise((resolve, reject) => {
      let out = '';
      server.stdout.on('data', (d) => {
        out += d;
        const m = /127\.0\.0\.1:(\d+)/.exec(out);
        if (m) resolve(Number(m[1]));
      });
      server.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
    });
    const gifRequest = get(port, '/animation.gif?frames=60&size=256');
    const ping = await get(port, '/ping');
    const gif = await gifRequest;
    assert.equal(ping.body.toString(), 'pong\n');
    assert.ok(ping.at <= gif.at, '/ping was answered before the animation was ready');
    assert.equal(gif.status, 200);
    assert.equal(gif.type, 'image/gif');
    const composed = [...sync.composeFrames(gif.body)];
    assert.equal(composed.length, 60);
    assert.equal(composed[0].width, 256);
    // The wheel's corners are transparent, its centre opaque.
    assert.equal(composed[5].rgba[3], 0);
    assert.equal(composed[5].rgba[(128 * 256 + 128) * 4 + 3], 255);
  } finally {
    server.kill();
  }
});
