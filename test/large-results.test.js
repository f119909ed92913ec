'use strict';
// Byte results of several MB, which take other paths across the boundary than small ones: a
// frame's pixels copied out over the worker pool, a promise's GIF handed over as a Buffer over
// the job's own memory. Checked against paths that make no such copy (readNextFrameInto, the
// synchronous twin), and each result must be a Buffer of its own that may be written freely.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { giflibMissing, giflibDump } = require('./support/oracles');

const root = path.resolve(__dirname, '..');
const built = ['Release', 'Debug'].some((c) => fs.existsSync(path.join(root, 'build', c, 'gifsmith.node')));
const skip = built || process.env.GIFSMITH_ADDON ? false : 'the addon is not built';
const gif = skip ? null : require('gifsmith');
const sync = skip ? null : require('gifsmith/animation');
const promises = skip ? null : require('gifsmith/promises');

// 1500 x 1400 pixels of noise over at most 256 colours: an exact palette, and a GIF of more than
// 4 MiB (LZW does not shrink noise) whose RGBA frame is 8.4 MB.
const W = 1500;
const H = 1400;
function noiseFrame(seed, width = W, height = H) {
  let s = seed;
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < rgba.length; i += 4) {
    s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
    const v = s & 255;
    rgba[i] = v; rgba[i + 1] = (v * 7) & 255; rgba[i + 2] = 255 - v; rgba[i + 3] = 255;
  }
  return { rgba, delay: 3 };
}

test('a promise GIF of several MB is the synchronous bytes, in a Buffer of its own', { skip }, async () => {
  const frames = [noiseFrame(1), noiseFrame(2)];
  const opts = { width: W, height: H, threads: 4 };
  const reference = sync.encodeAnimation(frames, opts);
  assert.ok(reference.length > 4 * 1024 * 1024, `the GIF is ${reference.length} bytes`);
  const [a, b] = await Promise.all([promises.encodeAnimation(frames, opts), promises.encodeAnimation(frames, opts)]);
  assert.ok(Buffer.isBuffer(a) && Buffer.isBuffer(b));
  assert.ok(a.equals(reference) && b.equals(reference), 'promise bytes differ from the synchronous ones');
  assert.equal(a.byteOffset, 0);
  assert.equal(a.buffer.byteLength, a.length, 'the Buffer owns exactly its bytes');
  a[100] ^= 0xff;
  assert.notEqual(a[100], b[100], 'two results share memory');
  assert.ok((await promises.optimize(reference, { memoryLimit: -1 })).equals(sync.optimize(reference, { memoryLimit: -1 })));
});

test('frame.buffer of an 8 MB frame is its pixels, a new Buffer at each read', { skip }, () => {
  const file = sync.encodeAnimation([noiseFrame(3)], { width: W, height: H });
  const options = new gif.DecodeOptions();
  options.setColorOutput(gif.ColorOutput.Rgba);
  const into = new Uint8Array(W * H * 4);
  assert.notEqual(options.readInfo(file).readNextFrameInto(into), null);
  const frame = options.readInfo(file).readNextFrame();
  const first = frame.buffer;
  const second = frame.buffer;
  assert.ok(Buffer.from(into.buffer).equals(first), 'frame.buffer differs from the pixels read into a target');
  assert.ok(first.equals(second));
  first.fill(0, 0, 4096);
  assert.ok(Buffer.from(into.buffer).equals(second), 'a write into one read shows in another');
  assert.ok(Buffer.from(into.buffer).equals(frame.buffer), 'a write into one read changed the frame');
});

// A decoder's copy of an input of 4 MiB or more is made in slices over the worker pool: it must
// be the whole input, and the decoder's own, so that writing over the caller's bytes afterwards
// changes nothing that is read.
test('a decoder keeps its own copy of a large input', { skip }, () => {
  const [width, height] = [1501, 1399];
  const sources = [noiseFrame(5, width, height), noiseFrame(6, width, height)];
  const encoder = new gif.Encoder(width, height);
  for (const { rgba } of sources) encoder.addFrame(gif.Frame.fromRgba(width, height, rgba));
  const file = encoder.getBuffer();
  assert.ok(file.length > 4 * 1024 * 1024, `the GIF is ${file.length} bytes`);
  const options = new gif.DecodeOptions();
  options.setColorOutput(gif.ColorOutput.Rgba);
  const decoder = options.readInfo(file);
  file.fill(0);
  for (const [i, { rgba }] of sources.entries()) {
    const frame = decoder.readNextFrame();
    assert.notEqual(frame, null, `frame ${i} is missing`);
    assert.ok(frame.buffer.equals(rgba), `frame ${i} differs from the pixels encoded`);
  }
  assert.equal(decoder.readNextFrame(), null);
});

// Frames of more than a million pixels are widened to RGBA in slices over the worker pool, three
// pixels in four while the last quarter is widened where its indices lie: every pixel must get
// the colour that was encoded, and the colour giflib reads for its index. The odd size puts the
// slices' edges and the eight-pixel steps off any alignment.
test('a large RGBA frame decodes to the pixels encoded, as giflib reads them', { skip }, () => {
  for (const [width, height] of [[W, H], [1501, 1399]]) {
    const source = noiseFrame(4, width, height);
    const file = sync.encodeAnimation([source], { width, height });
    const options = new gif.DecodeOptions();
    options.setColorOutput(gif.ColorOutput.Rgba);
    const pixels = options.readInfo(file).readNextFrame().buffer;
    const into = new Uint8Array(width * height * 4);
    assert.notEqual(options.readInfo(file).readNextFrameInto(into), null);
    assert.ok(pixels.equals(source.rgba), `${width} x ${height}: frame.buffer differs from the pixels encoded`);
    assert.ok(Buffer.from(into.buffer).equals(source.rgba), `${width} x ${height}: readNextFrameInto differs`);
    if (giflibMissing()) continue;
    const dump = giflibDump(file);
    const frame = dump.frames[0];
    const map = (frame.localColorMap || dump.globalColorMap).rgb;
    const expected = Buffer.alloc(width * height * 4);
    for (let i = 0; i < frame.indices.length; i++) {
      const k = frame.indices[i];
      expected[4 * i] = map[3 * k];
      expected[4 * i + 1] = map[3 * k + 1];
      expected[4 * i + 2] = map[3 * k + 2];
      expected[4 * i + 3] = 255;
    }
    assert.ok(pixels.equals(expected), `${width} x ${height}: giflib reads other colours`);
  }
});

// A decoder's copy of a long input (64 MiB or more) is given back to the system as its frames
// are read, in steps of a few MiB, instead of staying resident until the trailer: the resident
// size falls while the frames still decode to the pixels written (a copy given back too early
// would read as zeroes). The WebAssembly build keeps the copy whole.
test('reading a long GIF gives back the part of the decoder\'s copy already read', {
  skip: skip || (process.env.GIFSMITH_FORCE_WASM === '1' && 'the WebAssembly build keeps the copy whole'),
}, () => {
  const [width, height, count] = [1024, 1024, 50];
  const palette = Buffer.alloc(768);
  for (let i = 0; i < 768; i++) palette[i] = (i * 37) & 255;
  const encoder = new gif.Encoder(width, height, palette);
  const hashes = [];
  const px = Buffer.alloc(width * height);
  let s = 11;
  for (let k = 0; k < count; k++) {
    for (let i = 0; i < px.length; i++) {
      s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
      px[i] = s & 255;
    }
    hashes.push(crypto.createHash('sha1').update(px).digest('hex'));
    encoder.addFrame(gif.Frame.fromIndexedPixels(width, height, px));
  }
  const file = encoder.getBuffer();
  assert.ok(file.length > 64 << 20, `the GIF is ${file.length} bytes`);
  const decoder = new gif.Decoder(file);
  const target = new Uint8Array(width * height);
  const opened = process.memoryUsage.rss();
  for (let k = 0; k < count - 1; k++) {
    // A target too small leaves the reader before the frame, to read it again from there.
    if (k % 16 === 15) assert.throws(() => decoder.readNextFrameInto(new Uint8Array(16)), { code: 'InvalidArg' });
    assert.notEqual(decoder.readNextFrameInto(target), null, `frame ${k} is missing`);
    assert.equal(crypto.createHash('sha1').update(target).digest('hex'), hashes[k], `frame ${k} differs from the pixels written`);
  }
  const fell = opened - process.memoryUsage.rss();
  assert.ok(fell > file.length / 2, `the resident size fell by ${fell} bytes over ${file.length} bytes read`);
  assert.notEqual(decoder.readNextFrameInto(target), null);
  assert.equal(crypto.createHash('sha1').update(target).digest('hex'), hashes[count - 1], 'the last frame differs');
  assert.equal(decoder.readNextFrameInto(target), null);
});
