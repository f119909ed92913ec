'use strict';
// [Symbol.dispose]() on Frame, Encoder, Decoder and NeuQuant frees the native record at once;
// every later use of the object, as `this` or as an argument, is refused with InvalidArg and
// never reaches freed memory. Also: the pixels a frame keeps live exactly as long as the frame,
// whatever the garbage collector does in between (checked in a child with --expose-gc).

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { Decoder, Encoder, Frame, NeuQuant } = require('..');
const { throwsWith, root } = require('./helpers');
const B = require('./helpers/gif-bytes');

const palette4 = B.testPalette(4);
const gifBytes = B.gif(
  B.header(),
  B.screen({ width: 2, height: 1, palette: palette4 }),
  B.image({ width: 2, height: 1, indices: [1, 2] }),
  B.TRAILER,
);
const rgba = new Uint8Array([1, 2, 3, 255, 4, 5, 6, 255]);
const disposed = (name) => ({ message: `This ${name} was disposed and can no longer be used`, code: 'InvalidArg' });

// Each class: how to make one, and uses of every kind (method, getter, setter) after disposal.
const CLASSES = [
  {
    name: 'Frame',
    make: () => Frame.fromRgba(2, 1, rgba),
    uses: [(f) => f.buffer, (f) => f.width, (f) => { f.delay = 3; }, (f) => f.setBuffer(rgba), (f) => f.palette],
  },
  {
    name: 'Encoder',
    make: () => new Encoder(2, 1),
    uses: [(e) => e.getBuffer(), (e) => e.addFrame(Frame.fromRgba(2, 1, rgba)), (e) => e.setRepeat(1), (e) => e.width],
  },
  {
    name: 'Decoder',
    make: () => new Decoder(gifBytes),
    uses: [(d) => d.readNextFrame(), (d) => d.readNextFrameInto(new Uint8Array(8)), (d) => d.nextFrameInfo(), (d) => d.width, (d) => d.palette],
  },
  {
    name: 'NeuQuant',
    make: () => new NeuQuant(1, 4, rgba),
    uses: [(q) => q.colorMapRgba(), (q) => q.indexOf(new Uint8Array([1, 2, 3, 255])), (q) => q.lookup(0)],
  },
];

test('after [Symbol.dispose]() every use is refused with InvalidArg; disposing again does nothing', () => {
  for (const { name, make, uses } of CLASSES) {
    assert.equal(typeof make()[Symbol.dispose], 'function', name);
    for (const use of uses) {
      const object = make();
      use(object); // works before
      assert.equal(object[Symbol.dispose](), undefined, name);
      throwsWith(() => use(object), disposed(name), `${name}: ${use}`);
      object[Symbol.dispose]();
      throwsWith(() => use(object), disposed(name), `${name} disposed twice: ${use}`);
    }
  }
});

test('a disposed frame passed to an encoder is refused and the stream stays as it was', () => {
  const e = new Encoder(2, 1);
  e.addFrame(Frame.fromRgba(2, 1, rgba));
  const before = e.getBuffer();
  const f = Frame.fromRgba(2, 1, rgba);
  f[Symbol.dispose]();
  throwsWith(() => e.addFrame(f), disposed('Frame'));
  assert.ok(e.getBuffer().equals(before));
});

test('disposing an object leaves what it returned earlier intact', () => {
  const d = new Decoder(gifBytes);
  const frame = d.readNextFrame();
  const pixels = frame.buffer;
  d[Symbol.dispose]();
  assert.deepEqual([...frame.buffer], [1, 2], 'a frame outlives its decoder');
  frame[Symbol.dispose]();
  assert.deepEqual([...pixels], [1, 2], 'a Buffer read from a frame is its own copy');
  const e = new Encoder(2, 1);
  e.addFrame(Frame.fromRgba(2, 1, rgba));
  const out = e.getBuffer();
  e[Symbol.dispose]();
  assert.equal(new Decoder(out).readNextFrame().width, 2);
});

// Disposal frees the bytes the object holds at once, not at the next garbage collection (the
// object is still referenced here, so nothing else could free them). The WebAssembly build
// leaves them to the collector.
test('disposing a frame, an encoder or a decoder frees the bytes it holds at once', {
  skip: process.env.GIFSMITH_FORCE_WASM === '1' && 'the WebAssembly build leaves them to the collector',
}, () => {
  const [w, h] = [512, 512];
  const big = new Uint8Array(w * h * 4);
  for (let i = 0; i < big.length; i++) big[i] = (i * 2654435761) >>> 24;
  const stream = (() => {
    const e = new Encoder(w, h);
    e.addFrame(Frame.fromRgba(w, h, big));
    return e.getBuffer();
  })();
  const cases = [
    ['Frame', () => Frame.fromRgba(w, h, big), big.length],
    // The encoder holds its stream so far, which getBuffer() gives with the trailer byte added.
    ['Encoder', () => { const e = new Encoder(w, h); e.addFrame(Frame.fromRgba(w, h, big)); return e; }, stream.length - 1],
    ['Decoder', () => new Decoder(stream), stream.length],
  ];
  for (const [name, make, size] of cases) {
    const object = make();
    const before = process.memoryUsage().arrayBuffers;
    object[Symbol.dispose]();
    const freed = before - process.memoryUsage().arrayBuffers;
    assert.ok(freed >= size, `${name}: ${freed} bytes freed, ${size} expected`);
  }
});

test('dispose on an object of another class is refused like any member would be', () => {
  const f = Frame.fromRgba(2, 1, rgba);
  for (const [name, cls] of [['Encoder', Encoder], ['Decoder', Decoder], ['NeuQuant', NeuQuant]]) {
    throwsWith(() => cls.prototype[Symbol.dispose].call(f), {
      message: `Failed to unwrap exclusive reference of \`${name}\` type from napi value`, code: 'InvalidArg',
    });
    throwsWith(() => cls.prototype[Symbol.dispose].call({}), {
      message: `Failed to unwrap exclusive reference of \`${name}\` type from napi value`, code: 'InvalidArg',
    });
  }
  assert.deepEqual([...f.buffer], [...rgba], 'the frame is untouched');
});

// Frames keep their pixels in memory the garbage collector owns. Everything that could make
// them go early is done here: the decoder, the source bytes and the input are dropped, many
// collections run, and new frames are made in between, which would land in freed memory.
test('pixels stay valid while their frame lives, through collections and new allocations', () => {
  const script = `
'use strict';
const gif = require(${JSON.stringify(root)});
const crypto = require('crypto');
const hash = (b) => crypto.createHash('sha1').update(b).digest('hex');
const w = 64, h = 48;
const pattern = (seed) => { const p = new Uint8Array(w * h * 4); for (let i = 0; i < p.length; i++) p[i] = (i * 7 + seed * 13) & 0xff; for (let i = 3; i < p.length; i += 4) p[i] = 255; return p; };
const kept = [];
let enc = new gif.Encoder(w, h);
for (let n = 0; n < 12; n++) {
  let src = pattern(n);
  const f = gif.Frame.fromRgba(w, h, src);
  kept.push({ f, want: hash(src) });
  enc.addFrame(f);
  src.fill(0); src = null;
}
let stream = enc.getBuffer(); enc = null;
const opts = new gif.DecodeOptions(); opts.setColorOutput(gif.ColorOutput.Rgba);
let dec = opts.readInfo(stream);
const decoded = [];
for (let f; (f = dec.readNextFrame()) !== null;) decoded.push({ f, want: hash(f.buffer) });
stream.fill(0); stream = null; dec = null;
for (let i = 0; i < 20; i++) { global.gc(); for (let k = 0; k < 50; k++) gif.Frame.fromRgba(w, h, pattern(100 + k)).setBuffer(pattern(k)); }
const bad = [...kept, ...decoded].filter(({ f, want }) => hash(f.buffer) !== want).length;
const sizes = decoded.map(({ f }) => f.buffer.length);
console.log(JSON.stringify({ bad, frames: decoded.length, sizes: [...new Set(sizes)] }));`;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), { bad: 0, frames: 12, sizes: [64 * 48 * 4] });
});
