'use strict';
// Decoder.readNextFrameInto: the next frame's pixels go into the caller's Uint8Array, the frame
// comes back without them. Checked against the corpus's known pixels (giflib and ImageMagick
// agree on them) with one buffer reused across every frame of a file, and against refusals
// that must leave the decoder where it was.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Decoder, DecodeOptions, ColorOutput } = require('..');
const { throwsWith } = require('./helpers');
const B = require('./helpers/gif-bytes');
const { options } = require('./helpers/decoding');

const repoRoot = path.resolve(__dirname, '..');
const corpusDir = [
  process.env.GIFSMITH_CORPUS,
  path.resolve(repoRoot, '../shared/corpus'),
  path.resolve(repoRoot, '../../shared/corpus'),
].filter(Boolean).find((dir) => fs.existsSync(path.join(dir, 'expected.json')));
const noCorpus = corpusDir ? false : 'corpus not found at ../shared/corpus (set GIFSMITH_CORPUS to its directory)';
const expected = corpusDir ? JSON.parse(fs.readFileSync(path.join(corpusDir, 'expected.json'), 'utf8')).files : {};
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Interlaced and progressive frames, local palettes, frames smaller than the screen, many frames.
const FILES = [
  'giflib/pic/welcome2.gif',
  'giflib/pic/treescap-interlaced.gif',
  'wuffs/muybridge.gif',
  'gif-test-suite/animated_loop_interlaced.gif',
];

const META = ['left', 'top', 'width', 'height', 'delay', 'dispose', 'transparent', 'needsUserInput', 'interlaced'];
const meta = (f) => Object.fromEntries(META.map((k) => [k, f[k]]));

test('one reused buffer receives every frame: indices and RGBA as the corpus records them', { skip: noCorpus }, () => {
  for (const name of FILES) {
    const gif = fs.readFileSync(path.join(corpusDir, name));
    const want = expected[name].frames;
    for (const rgba of [false, true]) {
      const bytesPer = rgba ? 4 : 1;
      const largest = Math.max(...want.map((f) => f.width * f.height * bytesPer));
      // Filled with a marker first, so that a byte left unwritten would show in the hash.
      const target = new Uint8Array(largest + 7).fill(0xa5);
      const into = options({ rgba }).readInfo(gif);
      const plain = options({ rgba }).readInfo(gif);
      let n = 0;
      for (let frame; (frame = into.readNextFrameInto(target)) !== null; n++) {
        const label = `${name} frame ${n} ${rgba ? 'RGBA' : 'indices'}`;
        const size = frame.width * frame.height * bytesPer;
        assert.equal(into.bufferSize, size, label);
        const got = target.subarray(0, size);
        assert.equal(sha256(got), rgba ? want[n].rgba_sha256 : want[n].indices_sha256, label);
        assert.equal(frame.buffer.length, 0, `${label}: the frame itself carries no pixels`);
        const same = plain.readNextFrame();
        assert.deepEqual(meta(frame), meta(same), label);
        assert.ok(same.buffer.equals(got), label);
      }
      assert.equal(n, want.length, name);
      assert.equal(plain.readNextFrame(), null);
      assert.equal(into.readNextFrameInto(target), null, 'stays at the end');
    }
  }
});

// A two-frame stream: 3 x 2, then 2 x 1 with a local palette.
const palette4 = B.testPalette(4);
const twoFrames = B.gif(
  B.header(),
  B.screen({ width: 4, height: 3, palette: palette4 }),
  B.image({ width: 3, height: 2, indices: [0, 1, 2, 3, 2, 1] }),
  B.gce({ delay: 25, transparent: 1 }),
  B.image({ left: 1, top: 1, width: 2, height: 1, palette: [[1, 2, 3], [4, 5, 6]], indices: [1, 0] }),
  B.TRAILER,
);

function detachedUint8Array(length) {
  const a = new Uint8Array(length);
  structuredClone(a.buffer, { transfer: [a.buffer] });
  return a;
}

test('a target it cannot write into is refused and the frame stays unread', () => {
  const invalid = (message) => ({ message, code: 'InvalidArg' });
  const cases = [
    ['6 bytes short by one', () => new Uint8Array(5), invalid('readNextFrameInto needs a Uint8Array of at least 6 bytes for the next frame, got 5')],
    ['an empty array', () => new Uint8Array(0), invalid('readNextFrameInto needs a Uint8Array of at least 6 bytes for the next frame, got 0')],
    ['a view of 5 bytes into a larger buffer', () => new Uint8Array(new ArrayBuffer(64), 8, 5), invalid('readNextFrameInto needs a Uint8Array of at least 6 bytes for the next frame, got 5')],
    ['a detached array', () => detachedUint8Array(64), invalid("The target's ArrayBuffer is detached: readNextFrameInto needs a Uint8Array with bytes to write into")],
    ['a Float32Array', () => new Float32Array(16), invalid('Expected a Uint8Array, got a typed array of element type 7')],
    ['a plain array', () => [0, 0, 0, 0, 0, 0], invalid('Get TypedArray info failed')],
    ['undefined', () => undefined, invalid('Get TypedArray info failed')],
  ];
  for (const [what, make, error] of cases) {
    const d = new Decoder(twoFrames);
    throwsWith(() => d.readNextFrameInto(make()), error, what);
    assert.equal(d.bufferSize, 0, `${what}: no frame reached`);
    // Nothing was consumed: both frames still come, in order, complete.
    const first = d.readNextFrame();
    assert.deepEqual([first.width, first.height, [...first.buffer]], [3, 2, [0, 1, 2, 3, 2, 1]], what);
    const second = d.readNextFrame();
    assert.deepEqual([second.left, second.delay, second.transparent, [...second.buffer]], [1, 25, 1, [1, 0]], what);
    assert.equal(d.readNextFrame(), null, what);
  }
});

test('a refusal after a frame leaves that frame current; a larger target then reads the next one', () => {
  const o = new DecodeOptions();
  o.setColorOutput(ColorOutput.Rgba);
  const d = o.readInfo(twoFrames);
  const big = new Uint8Array(24);
  assert.equal(d.readNextFrameInto(big).width, 3);
  // The second frame needs 8 bytes: a 7-byte view is refused, and the reader still reports the first.
  throwsWith(() => d.readNextFrameInto(big.subarray(0, 7)), {
    message: 'readNextFrameInto needs a Uint8Array of at least 8 bytes for the next frame, got 7', code: 'InvalidArg',
  });
  assert.deepEqual([d.bufferSize, d.lineLength], [24, 12]);
  assert.deepEqual([...d.palette], [].concat(...palette4));
  const second = d.readNextFrameInto(big);
  assert.deepEqual([second.delay, second.transparent, d.bufferSize], [25, 1, 8]);
  assert.deepEqual([...big.subarray(0, 8)], [4, 5, 6, 0, 1, 2, 3, 255]);
  assert.equal(d.readNextFrameInto(new Uint8Array(0)), null, 'at the end any target will do');
});

test('with skipFrameDecoding the target receives the compressed data that readNextFrame returns', () => {
  const plain = options({ skip: true }).readInfo(twoFrames);
  const into = options({ skip: true }).readInfo(twoFrames);
  for (let n = 0; n < 2; n++) {
    const want = plain.readNextFrame().buffer;
    throwsWith(() => into.readNextFrameInto(new Uint8Array(want.length - 1)), {
      message: `readNextFrameInto needs a Uint8Array of at least ${want.length} bytes for the next frame, got ${want.length - 1}`,
      code: 'InvalidArg',
    });
    const target = new Uint8Array(want.length + 3);
    into.readNextFrameInto(target);
    assert.deepEqual(target.subarray(0, want.length), new Uint8Array(want), `frame ${n}`);
  }
});

test('a failing frame fails as readNextFrame fails, and the decoder goes on the same way', () => {
  // The first frame's data stops short; the second is whole.
  const truncated = B.gif(
    B.header(),
    B.screen({ width: 2, height: 2, palette: palette4 }),
    B.image({ width: 2, height: 2, indices: [1] }),
    B.image({ width: 1, height: 1, indices: [3] }),
    B.TRAILER,
  );
  const plain = new Decoder(truncated);
  const into = new Decoder(truncated);
  let want;
  try {
    plain.readNextFrame();
  } catch (e) {
    want = { message: e.message, code: e.code };
  }
  assert.ok(want, 'the stream fails');
  throwsWith(() => into.readNextFrameInto(new Uint8Array(4)), want);
  const target = new Uint8Array(1);
  assert.deepEqual([into.readNextFrameInto(target).width, target[0]], [plain.readNextFrame().width, 3]);
});
