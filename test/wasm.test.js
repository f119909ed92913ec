'use strict';
// The WebAssembly build (gifsmith/wasm) beside the native addon: the same exports, the main
// entry's fallback to it and its notice, and out-of-memory inside its heap.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const B = require('./helpers/gif-bytes');

const root = path.resolve(__dirname, '..');
const wasmFile = path.join(root, 'dist', 'gifsmith.wasm');
const skip = fs.existsSync(wasmFile) ? false : 'the WebAssembly build is missing (npm run build:wasm)';

function run(script, { cwd = root, env = {} } = {}) {
  const childEnv = { ...process.env, ...env };
  for (const name of ['GIFSMITH_FORCE_WASM', 'GIFSMITH_QUIET_WASM', 'GIFSMITH_ADDON']) {
    if (!(name in env)) delete childEnv[name];
  }
  const r = spawnSync(process.execPath, ['-e', script], { cwd, env: childEnv, encoding: 'utf8' });
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  return { out: JSON.parse(r.stdout.trim().split('\n').pop()), stderr: r.stderr };
}

test('gifsmith/wasm has the native exports, in order, and writes GIFs the native build reads back alike', { skip }, () => {
  const { out } = run(`
    const native = require('./build/Release/gifsmith.node');
    const wasm = require('./wasm.js');
    const keys = (o) => Object.keys(o).map((k) => [k, typeof o[k], Object.getOwnPropertyNames(o[k].prototype || {}).join()]);
    const rgba = Buffer.alloc(24 * 16 * 4);
    for (let i = 0; i < rgba.length; i++) rgba[i] = (i * 73 + (i >> 6)) & 0xff;
    const encode = (g) => { const e = new g.Encoder(24, 16); e.addFrame(g.Frame.fromRgba(24, 16, rgba, 10)); return e.getBuffer(); };
    const decode = (g, bytes) => { const o = new g.DecodeOptions(); o.setColorOutput(g.ColorOutput.Rgba);
      return Buffer.from(o.readInfo(bytes).readNextFrame().buffer).toString('base64'); };
    const fromWasm = encode(wasm);
    console.log(JSON.stringify({ keys: [keys(native), keys(wasm)], sameBytes: fromWasm.equals(encode(native)),
      pixels: [decode(native, fromWasm), decode(wasm, fromWasm)], frozen: Object.isFrozen(wasm.ColorOutput) === Object.isFrozen(native.ColorOutput) }));`);
  assert.deepEqual(out.keys[1], out.keys[0]);
  assert.equal(out.sameBytes, true);
  assert.equal(out.pixels[1], out.pixels[0]);
  assert.equal(out.frozen, true);
});

// A 65535 x 65535 frame with the memory limit removed needs 4 GiB of indices: more than the
// WebAssembly heap can ever hold.
const huge = B.gif(B.header(), B.screen({ width: 1, height: 1, palette: B.testPalette(4) }),
  B.image({ width: 65535, height: 65535, indices: [1] }), B.TRAILER);

test('decoded frames keep their pixels out of the WebAssembly heap, and read, re-encode and replace them as natively', { skip }, () => {
  // 30 frames of 256 x 256 that differ, decoded five times over in one synchronous run: 9 MB of
  // indices and 37 MB of RGBA pixels. A frame whose pixels lived in the heap kept them there until
  // its finaliser ran, after the run, so the heap grew by all of them.
  const { out } = run(`
    const native = require('./build/Release/gifsmith.node');
    const wasm = require('./wasm.js');
    const heap = require.cache[require.resolve('./wasm.js')].gifsmithHeap;
    const crypto = require('node:crypto');
    const hash = (b) => crypto.createHash('sha1').update(b).digest('hex');
    const w = 256, h = 256, palette = Buffer.alloc(256 * 3);
    for (let i = 0; i < palette.length; i++) palette[i] = (i * 89) & 0xff;
    const e = new native.Encoder(w, h, palette);
    for (let f = 0; f < 30; f++) {
      const pixels = Buffer.alloc(w * h);
      for (let i = 0; i < pixels.length; i++) pixels[i] = ((i % w) * (f + 1) + Math.floor(i / w) * 3) & 0xff;
      e.addFrame(native.Frame.fromIndexedPixels(w, h, pixels));
    }
    const gif = e.getBuffer();
    const decodeAll = (g, colour) => {
      const o = new g.DecodeOptions(); o.setColorOutput(colour);
      const d = o.readInfo(gif), hashes = [];
      for (let f; (f = d.readNextFrame()) !== null;) hashes.push(hash(f.buffer));
      return hashes.join();
    };
    const sizeBefore = heap.size();
    const runs = [];
    for (let r = 0; r < 5; r++) runs.push(decodeAll(wasm, wasm.ColorOutput.Rgba), decodeAll(wasm, wasm.ColorOutput.IndexedPixels));
    const grewMB = (heap.size() - sizeBefore) / 1048576;
    // A decoded frame, as each build sees it: its pixels read twice and written into, re-encoded,
    // replaced, and disposed of.
    const uses = (g) => {
      const d = new g.Decoder(gif); d.readNextFrame();
      const frame = d.readNextFrame();
      const first = frame.buffer; first.fill(7);
      const enc = new g.Encoder(w, h, palette); enc.addFrame(frame); enc.addFrame(frame);
      const afterAdd = hash(frame.buffer);
      frame.setBuffer(Buffer.alloc(w * h, 3));
      const replaced = hash(frame.buffer);
      let tooShort;
      try { frame.setBuffer(Buffer.alloc(5)); enc.addFrame(frame); } catch (err) { tooShort = err.code + ': ' + err.message; }
      frame[Symbol.dispose]();
      let disposed;
      try { frame.buffer; } catch (err) { disposed = err.code + ': ' + err.message; }
      return { written: first[0], afterAdd, encoded: hash(enc.getBuffer()), replaced, tooShort, disposed };
    };
    console.log(JSON.stringify({ grewMB, runs, want: [decodeAll(native, native.ColorOutput.Rgba), decodeAll(native, native.ColorOutput.IndexedPixels)],
      uses: [uses(native), uses(wasm)] }));`);
  assert.ok(out.grewMB < 16, `the heap grew by ${out.grewMB} MB`);
  for (let r = 0; r < out.runs.length; r += 2) assert.deepEqual(out.runs.slice(r, r + 2), out.want, `run ${r / 2}`);
  assert.equal(out.uses[0].written, 7);
  assert.deepEqual(out.uses[1], out.uses[0]);
});

test('out of memory in the WebAssembly heap is the native error, and the instance keeps working', { skip }, () => {
  // Many times over: each refusal unwinds the call, and the stack it had used must be given back.
  const { out } = run(`
    const gif = require('./wasm.js');
    const data = Buffer.from(${JSON.stringify(huge.toString('base64'))}, 'base64');
    const failures = new Set();
    for (let i = 0; i < 2000; i++) {
      const o = new gif.DecodeOptions();
      o.setMemoryLimit(-1);
      try { o.readInfo(data).readNextFrame(); failures.add('returned'); } catch (e) { failures.add(e.message + '/' + e.code + '/' + (Object.getPrototypeOf(e) === Error.prototype)); }
    }
    const e = new gif.Encoder(2, 1, Buffer.from([0, 0, 0, 255, 255, 255]));
    e.addFrame(gif.Frame.fromRgba(2, 1, Buffer.from([0, 0, 0, 255, 255, 255, 255, 255])));
    const back = new gif.Decoder(e.getBuffer()).readNextFrame();
    console.log(JSON.stringify({ failures: [...failures], after: [...back.buffer], hex: gif.rgbToHex(Buffer.from([1, 2, 3])) }));`);
  assert.deepEqual(out.failures, ['out of memory/GenericFailure/true']);
  assert.deepEqual(out.after, [0, 1]);
  assert.deepEqual(out.hex, ['#010203']);
});

// A copy of the package with no native addon anywhere: index.js, the WebAssembly files and the
// node_modules they need.
function packageWithoutAddon() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gifsmith-wasm-'));
  for (const name of ['index.js', 'engine.js', 'animation.js', 'animation-checks.js', 'wasm.js', 'wasm-host.js', 'package.json']) {
    fs.copyFileSync(path.join(root, name), path.join(dir, name));
  }
  fs.mkdirSync(path.join(dir, 'dist'));
  fs.copyFileSync(wasmFile, path.join(dir, 'dist', 'gifsmith.wasm'));
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(dir, 'node_modules'));
  return dir;
}

test('with no native addon the main entry uses the WebAssembly build, saying so once unless told not to', { skip }, (t) => {
  const dir = packageWithoutAddon();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const script = `
    const gif = require('./index.js');
    require('./index.js');
    const { composeFrames } = require('./animation.js');
    const e = new gif.Encoder(1, 1, Buffer.from([9, 8, 7]));
    e.addFrame(gif.Frame.fromRgba(1, 1, Buffer.from([9, 8, 7, 255])));
    const frames = [...composeFrames(e.getBuffer())].map((f) => [...f.rgba]);
    console.log(JSON.stringify({ keys: Object.keys(gif), native: Object.keys(require.cache).some((k) => k.endsWith('.node')), frames }));`;
  const plain = run(script, { cwd: dir });
  assert.equal(plain.out.native, false);
  assert.deepEqual(plain.out.frames, [[9, 8, 7, 255]]);
  assert.deepEqual(plain.out.keys, Object.keys(require(path.join(root, 'build', 'Release', 'gifsmith.node'))));
  const notices = plain.stderr.split('\n').filter((line) => line.includes('WebAssembly build'));
  assert.equal(notices.length, 1, plain.stderr);
  assert.match(notices[0], /^gifsmith: no native addon for .*GIFSMITH_QUIET_WASM=1/);
  assert.equal(run(script, { cwd: dir, env: { GIFSMITH_QUIET_WASM: '1' } }).stderr, '');
});

test('GIFSMITH_FORCE_WASM=1 makes the main entry use the WebAssembly build although a native one is built', { skip }, () => {
  const script = `const gif = require('./index.js');
    console.log(JSON.stringify({ native: Object.keys(require.cache).some((k) => k.endsWith('.node')), wasm: require.resolve('./wasm.js') in require.cache }));`;
  assert.deepEqual(run(script, { env: { GIFSMITH_FORCE_WASM: '1' } }), { out: { native: false, wasm: true }, stderr: '' });
  assert.deepEqual(run(script).out, { native: true, wasm: false });
});

// Traps are made on purpose through wasm.js's test record: trapAfterAllocations(n) makes the
// n-th allocation from then on execute `unreachable`, in the middle of whatever call makes it.
const TESTING = `const wasmPath = require.resolve('./wasm.js'); const gif = require(wasmPath);
  const testing = require.cache[wasmPath].gifsmithTesting;
  const failure = (f) => { try { f(); return 'returned'; } catch (e) { return e.code + ': ' + e.message; } };`;
const STOPPED = 'GenericFailure: gifsmith: the WebAssembly module stopped: unreachable';

test('a call that traps throws, the next call gets a fresh instance, and objects of the old one refuse', { skip }, () => {
  const { out } = run(`${TESTING}
    const rgba = Buffer.alloc(6 * 5 * 4);
    for (let i = 0; i < rgba.length; i++) rgba[i] = (i * 37) & 0xff;
    const reversed = Buffer.from(rgba).reverse();
    const roundTrip = () => { const e = new gif.Encoder(6, 5); e.addFrame(gif.Frame.fromRgba(6, 5, rgba, 4));
      e.addFrame(gif.Frame.fromRgba(6, 5, reversed, 7)); const bytes = e.getBuffer();
      const d = new gif.Decoder(bytes); const frames = [d.readNextFrame(), d.readNextFrame()];
      return { bytes, frames, pixels: frames.map((f) => Buffer.from(f.buffer).toString('base64')).join() }; };
    const want = roundTrip();
    // Objects made before the traps, some kept and some dropped for the collector.
    const old = { frame: gif.Frame.fromRgba(6, 5, rgba), encoder: new gif.Encoder(6, 5), decoder: new gif.Decoder(want.bytes),
      options: new gif.DecodeOptions(), nq: new gif.NeuQuant(10, 16, rgba), decoded: want.frames[0],
      widthGetter: Object.getOwnPropertyDescriptor(gif.Frame.prototype, 'width').get };
    for (let i = 0; i < 200; i++) new gif.Decoder(want.bytes).readNextFrame();
    // A trap at each allocation of the round trip in turn, until one runs through.
    const outcomes = [];
    for (let n = 1; ; n++) {
      testing.trapAfterAllocations(n);
      const outcome = failure(roundTrip);
      testing.trapAfterAllocations(0);
      const again = roundTrip();
      outcomes.push([outcome, again.pixels === want.pixels && again.bytes.equals(want.bytes)]);
      if (outcome === 'returned') break;
    }
    globalThis.gc();
    const fresh = roundTrip();
    class Mine extends gif.Encoder { size() { return this.width * this.height; } }
    const uses = {
      'frame.width': () => old.frame.width, 'frame.setBuffer': () => old.frame.setBuffer(rgba),
      'encoder.addFrame': () => old.encoder.addFrame(fresh.frames[0]), 'addFrame(old frame)': () => new gif.Encoder(6, 5).addFrame(old.frame),
      'decoder.readNextFrame': () => old.decoder.readNextFrame(), 'options.readInfo': () => old.options.readInfo(want.bytes),
      'neuquant.lookup': () => old.nq.lookup(0, 0, 0), 'decoded.buffer': () => old.decoded.buffer,
      'a getter held from before, on a new frame': () => old.widthGetter.call(fresh.frames[0]),
    };
    setImmediate(() => { globalThis.gc(); setImmediate(() => console.log(JSON.stringify({
      outcomes, generation: testing.generation(),
      refused: Object.fromEntries(Object.entries(uses).map(([k, f]) => [k, failure(f).split(':')[0]])),
      kinds: [fresh.frames[0] instanceof gif.Frame, Object.getPrototypeOf(fresh.frames[1]) === gif.Frame.prototype,
        old.frame instanceof gif.Frame, new Mine(3, 2) instanceof gif.Encoder, new Mine(3, 2).size(),
        gif.rgbToHex(Buffer.from([1, 2, 3]))[0], failure(() => gif.Frame()), failure(() => new gif.Frame())],
    }))); });`, { env: { NODE_OPTIONS: '--expose-gc' } });
  const traps = out.outcomes.length - 1;
  assert.ok(traps >= 8, `the round trip allocates more than ${traps} times`);
  assert.deepEqual(out.outcomes, [...Array(traps).fill([STOPPED, true]), ['returned', true]]);
  assert.equal(out.generation, traps + 1);
  assert.deepEqual(out.refused, Object.fromEntries(Object.keys(out.refused).map((k) => [k, 'InvalidArg'])));
  const noConstructor = "undefined: Class contains no `constructor`, can not new it!";
  assert.deepEqual(out.kinds, [true, true, true, true, 6, '#010203', noConstructor, noConstructor]);
});

test('a promise call that traps rejects, and the next one runs on a fresh instance', { skip }, () => {
  const { out } = run(`${TESTING}
    const promises = require('./promises.js');
    const { encodeAnimation } = require('./animation.js');
    const rgba = Buffer.alloc(8 * 8 * 4);
    for (let i = 0; i < rgba.length; i++) rgba[i] = (i * 11) & 0xff;
    const frames = [{ rgba, delay: 3 }, { rgba: Buffer.from(rgba).reverse(), delay: 5 }];
    const want = encodeAnimation(frames, { width: 8, height: 8 });
    (async () => {
      const outcomes = [];
      for (let n = 1; ; n++) {
        testing.trapAfterAllocations(n);
        let outcome;
        try { outcome = (await promises.encodeAnimation(frames, { width: 8, height: 8 })).equals(want) ? 'same bytes' : 'other bytes'; }
        catch (e) { outcome = e.code + ': ' + e.message; }
        testing.trapAfterAllocations(0);
        const probed = await promises.probe(want);
        outcomes.push([outcome, (await promises.encodeAnimation(frames, { width: 8, height: 8 })).equals(want), probed.delays.join()]);
        if (!outcome.startsWith('GenericFailure')) break;
      }
      console.log(JSON.stringify({ outcomes, generation: testing.generation() }));
    })();`, { env: { GIFSMITH_FORCE_WASM: '1' } });
  const traps = out.outcomes.length - 1;
  assert.ok(traps >= 4, `the encode allocates more than ${traps} times`);
  assert.deepEqual(out.outcomes, [...Array(traps).fill([STOPPED, true, '3,5']), ['same bytes', true, '3,5']]);
  assert.equal(out.generation, traps + 1);
});
