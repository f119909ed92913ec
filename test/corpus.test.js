'use strict';
// Real GIFs: the conformance corpus decodes to the geometry, timing, loop count and pixels that
// its expected.json records; the hostile AFL files never get anything but a known refusal; and
// our decoder gives the same indices as giflib on the corpus, on the AFL files where both read
// a frame, on streams our Encoder writes and on hand-made LZW edge cases.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const { Decoder, Encoder, Frame, DisposalMethod } = require('..');
const B = require('./helpers/gif-bytes');
const { options, readAll } = require('./helpers/decoding');

const repoRoot = path.resolve(__dirname, '..');

// The corpus sits next to the repository (../shared/corpus); a worktree one level deeper finds
// it one level further up. GIFSMITH_CORPUS overrides both.
function findCorpus() {
  const candidates = [
    process.env.GIFSMITH_CORPUS,
    path.resolve(repoRoot, '../shared/corpus'),
    path.resolve(repoRoot, '../../shared/corpus'),
  ].filter(Boolean);
  return candidates.find((dir) => fs.existsSync(path.join(dir, 'expected.json'))) ?? null;
}

const corpusDir = findCorpus();
const noCorpus = corpusDir ? false : 'corpus not found at ../shared/corpus (set GIFSMITH_CORPUS to its directory)';
const expected = corpusDir ? JSON.parse(fs.readFileSync(path.join(corpusDir, 'expected.json'), 'utf8')) : { files: {}, afl_must_not_crash: {} };
const readCorpus = (name) => fs.readFileSync(path.join(corpusDir, name));
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Files where our reader stops earlier than giflib, or fails where expected.json has no pixel
// answer. `frames` frames come back first, then the call fails with `reason`.
const EXCEPTIONS = {
  // No colour table at all, and a frame that the descriptor places outside the screen: the
  // missing table is found when the descriptor is read, before any LZW data is looked at, so
  // the bad code (giflib's "Image is defective") is never reached. A variant with a global
  // table below shows the bad code.
  'libnsgif/data/lzwof.gif': { frames: 0, reason: 'no color table available for current frame' },
  // Minimum code size 12, 0x8F and 0x8F: refused as the code size byte is read, before the
  // pixel buffer of the decompression bombs would be sized.
  'libnsgif/data/lzwoob.gif': { frames: 0, reason: 'invalid minimal code size' },
  'pillow/decompression_bomb.gif': { frames: 0, reason: 'invalid minimal code size' },
  'pillow/zero_width.gif': { frames: 0, reason: 'invalid minimal code size' },
  // Neither a global nor a local table: giflib hands out the bare indices, our decoder refuses
  // such frames (there is no palette for the frame to carry).
  'pillow/no_palette.gif': { frames: 0, reason: 'no color table available for current frame', giflibFrames: 2 },
  'wuffs/artificial-gif/empty-palette.gif': { frames: 1, reason: 'no color table available for current frame', giflibFrames: 2 },
  // A second 'GIF89a' where a block introducer belongs: 'G' (0x47) is an unknown block.
  'pillow/test_extents_transparency.gif': { frames: 1, reason: 'unknown block type encountered' },
  // The LZW data ends with the end code before the frame is full.
  // nextFrameInfo decodes nothing, so it returns such frames.
  'wuffs/artificial-gif/pixel-data-none.gif': { frames: 0, reason: 'image truncated', info: { frames: 1, reason: null } },
  'wuffs/artificial-gif/pixel-data-not-enough.gif': { frames: 0, reason: 'image truncated', info: { frames: 1, reason: null } },
  // The input itself ends inside the image data: the stream needs more bytes, so that is the
  // fault reported, not the short frame.
  // nextFrameInfo returns the frame and the next call, passing its data, meets the end.
  'wuffs/hippopotamus.interlaced.truncated.gif': { frames: 0, reason: 'unexpected end of file', info: { frames: 1, reason: 'unexpected end of file' } },
};

const mapLoops = (raw) => (raw === null ? 0 : raw === 0 ? -1 : (raw << 16) >> 16);
const mapDispose = (f) => (!f.gce ? DisposalMethod.Keep : f.disposal_raw <= 3 ? f.disposal_raw : DisposalMethod.Any);

function checkFrame(got, want, label, { rgba, info }) {
  assert.deepEqual(
    [got.left, got.top, got.width, got.height],
    [want.left, want.top, want.width, want.height],
    `${label} geometry`,
  );
  assert.equal(got.delay, want.delay, `${label} delay`);
  assert.equal(got.dispose, mapDispose(want), `${label} dispose`);
  assert.equal(got.transparent, want.transparent_index, `${label} transparent`);
  assert.equal(got.needsUserInput, want.user_input, `${label} user input`);
  assert.equal(got.palette === null ? null : got.palette.length / 3, want.local_palette_colors, `${label} local palette`);
  if (info) {
    assert.equal(got.interlaced, want.interlaced, `${label} interlaced`);
    assert.equal(got.buffer.length, 0, `${label} nextFrameInfo buffer`);
  } else if (rgba) {
    assert.equal(got.interlaced, false, `${label} interlaced`);
    assert.equal(sha256(got.buffer), want.rgba_sha256, `${label} RGBA pixels`);
  } else {
    assert.equal(got.interlaced, false, `${label} interlaced`);
    assert.equal(sha256(got.buffer), want.indices_sha256, `${label} indices`);
  }
}

const corpusFiles = Object.keys(expected.files).sort();

test('every corpus GIF decodes to its expected screen, loop count, frames and pixels', { skip: noCorpus }, () => {
  assert.equal(corpusFiles.length, 81);
  for (const name of corpusFiles) {
    const want = expected.files[name];
    const data = readCorpus(name);
    assert.equal(sha256(data), want.sha256, `${name} is the recorded file`);
    const exception = EXCEPTIONS[name];
    for (const mode of [{ rgba: false }, { rgba: true }, { info: true }]) {
      const label = `${name} ${mode.info ? 'nextFrameInfo' : mode.rgba ? 'RGBA' : 'indexed'}`;
      const r = readAll(data, options({ rgba: mode.rgba }), mode.info ? 'nextFrameInfo' : 'readNextFrame');
      assert.equal(r.stage === 'create', false, `${label} opens`);
      const d = r.decoder;
      assert.deepEqual([d.width, d.height], [want.screen.width, want.screen.height], `${label} screen`);
      assert.equal(d.loops, mapLoops(want.netscape_loop_before_first_image), `${label} loops`);
      const colours = want.screen.global_palette_colors;
      assert.equal(d.globalPalette === null ? null : d.globalPalette.length / 3, colours, `${label} global palette size`);
      if (colours !== null) assert.equal(sha256(d.globalPalette), want.screen.global_palette_sha256, `${label} global palette`);
      const bg = want.screen.background_index;
      assert.equal(d.bgColor, colours === null || bg < colours ? bg : null, `${label} bgColor`);

      const outcome = (mode.info && exception?.info) || (exception ?? { frames: want.frame_count, reason: null });
      assert.deepEqual([r.frames.length, r.reason], [outcome.frames, outcome.reason], label);
      r.frames.forEach((f, i) => checkFrame(f, want.frames[i], `${label} frame ${i}`, mode));
    }
  }
});

test('corpus variants: settings and small edits that change the outcome', { skip: noCorpus }, () => {
  const cases = [
    {
      name: 'pjw-thumbnail with its trailer replaced by 0x00',
      data: () => {
        const d = Buffer.from(readCorpus('wuffs/pjw-thumbnail.gif'));
        assert.equal(d[d.length - 1], 0x3b);
        d[d.length - 1] = 0x00;
        return d;
      },
      frames: 1,
      reason: 'unknown block type encountered',
    },
    {
      name: 'lzwof with a global table added: the bad code is now reached',
      data: () => {
        const d = readCorpus('libnsgif/data/lzwof.gif');
        return Buffer.concat([d.subarray(0, 10), Buffer.from([0x80, 0, 0, 0, 0, 0, 255, 255, 255]), d.subarray(13)]);
      },
      frames: 0,
      reason: 'invalid code in LZW stream',
    },
    {
      // Frame 2 sits at left 65535: the bound is computed without wrapping at 16 bits.
      name: 'decompression_bomb_extents with the frame check',
      file: 'pillow/decompression_bomb_extents.gif',
      opts: { consistency: true },
      frames: 1,
      reason: 'frame descriptor is out-of-bounds',
    },
    { name: 'frame-out-of-bounds with the frame check', file: 'wuffs/artificial-gif/frame-out-of-bounds.gif', opts: { consistency: true }, frames: 0, reason: 'frame descriptor is out-of-bounds' },
    {
      // Frames 61 and 90 (1-based) carry no end code; every other frame's end code is found,
      // also in the data left after the frame is full. The fault shows when frame 61's data
      // has been passed, i.e. on the call for frame 62.
      name: 'gifplayer-muybridge with the end code check, readNextFrame',
      file: 'wuffs/gifplayer-muybridge.gif',
      opts: { endCode: true },
      frames: 61,
      reason: 'no end code in lzw stream',
    },
    { name: 'gifplayer-muybridge with the end code check, nextFrameInfo', file: 'wuffs/gifplayer-muybridge.gif', opts: { endCode: true }, method: 'nextFrameInfo', frames: 61, reason: 'no end code in lzw stream' },
    { name: 'gifplayer-muybridge with the end code check, RGBA', file: 'wuffs/gifplayer-muybridge.gif', opts: { endCode: true, rgba: true }, frames: 61, reason: 'no end code in lzw stream' },
    {
      // The surplus data after the 4 pixels holds a bad code and no end code.
      name: 'pixel-data-too-much-bad-lzw with the end code check',
      file: 'wuffs/artificial-gif/pixel-data-too-much-bad-lzw.gif',
      opts: { endCode: true },
      frames: 1,
      reason: 'no end code in lzw stream',
    },
    { name: 'pixel-data-too-much-good-lzw with the end code check', file: 'wuffs/artificial-gif/pixel-data-too-much-good-lzw.gif', opts: { endCode: true }, frames: 1, reason: null },
    {
      // After frame 1 'G' (0x47) starts an unknown block: 'I' (73) is taken as a sub-block
      // length, and the lengths that follow run past the end of the file.
      name: 'test_extents_transparency with unknown blocks allowed',
      file: 'pillow/test_extents_transparency.gif',
      opts: { unknown: true },
      frames: 1,
      reason: 'unexpected end of file',
    },
    { name: 'no-frames', file: 'wuffs/artificial-gif/no-frames.gif', frames: 0, reason: null },
    // Under the end code check every other corpus file with an end code in every frame reads on.
    { name: 'animated_loop_interlaced with the end code check', file: 'gif-test-suite/animated_loop_interlaced.gif', opts: { endCode: true }, frames: 4, reason: null },
    { name: 'waves with every check on', file: 'libnsgif/data/waves.gif', opts: { endCode: true, consistency: true }, frames: 10, reason: null },
  ];
  for (const c of cases) {
    const data = c.data ? c.data() : readCorpus(c.file);
    const r = readAll(data, options(c.opts), c.method);
    assert.deepEqual([r.frames.length, r.reason], [c.frames, c.reason], c.name);
  }

  // porsche.gif: one frame, then null for good; the 631 bytes after the trailer are not read.
  const porsche = readCorpus('giflib/pic/porsche.gif');
  const d = new Decoder(porsche);
  assert.notEqual(d.readNextFrame(), null);
  for (let i = 0; i < 3; i++) assert.equal(d.readNextFrame(), null);
  const cutAfterTrailer = porsche.subarray(0, porsche.length - 631);
  assert.equal(cutAfterTrailer[cutAfterTrailer.length - 1], 0x3b);
  assert.equal(readAll(cutAfterTrailer, null).reason, null);
});

test('the corpus under the end code check: only frames without an end code fail', { skip: noCorpus }, () => {
  // expected.json's LZW scan says which frames have an end code; reading with the check must
  // fail exactly after the first frame without one (or never).
  for (const name of corpusFiles) {
    if (EXCEPTIONS[name]) continue;
    const want = expected.files[name];
    const firstWithout = want.frames.findIndex((f) => f.lzw && f.lzw.end_code === false);
    const r = readAll(readCorpus(name), options({ endCode: true }));
    if (firstWithout < 0) assert.deepEqual([r.frames.length, r.reason], [want.frame_count, null], name);
    else assert.deepEqual([r.frames.length, r.reason], [firstWithout + 1, 'no end code in lzw stream'], name);
  }
});

const aflModes = [
  { name: 'indexed', opts: {} },
  { name: 'RGBA', opts: { rgba: true } },
  { name: 'all checks', opts: { endCode: true, consistency: true, unknown: true, limit: 1 << 20 } },
  { name: 'nextFrameInfo', opts: { endCode: true }, method: 'nextFrameInfo' },
  { name: 'skipFrameDecoding', opts: { skip: true, unknown: true }, method: 'readNextFrame' },
];

test('the AFL files only ever give frames or known refusals', { skip: noCorpus }, () => {
  const names = Object.keys(expected.afl_must_not_crash).sort();
  assert.equal(names.length, 281);
  const outcomes = new Map();
  for (const name of names) {
    const data = readCorpus(name);
    assert.equal(sha256(data), expected.afl_must_not_crash[name].sha256, name);
    for (const mode of aflModes) {
      // readAll fails the test on any error without a known reason, and on a stream that does
      // not end within its call budget.
      const r = readAll(data, options(mode.opts), mode.method ?? 'readNextFrame', 10000);
      outcomes.set(r.reason, (outcomes.get(r.reason) ?? 0) + 1);
      if (!mode.opts.skip && mode.method !== 'nextFrameInfo') {
        for (const f of r.frames) assert.equal(f.buffer.length, f.width * f.height * (mode.opts.rgba ? 4 : 1), name);
      }
    }
  }
  // The set is hostile: most files must fail somewhere, in several different ways.
  assert.ok(outcomes.size >= 5, [...outcomes.keys()].join(', '));
});

// ---- giflib as the reference decoder ---------------------------------------------------------

const oracleBinary = path.join(repoRoot, 'build', 'oracle', 'gifread');

// Builds test/oracle/gifread.c against Debian's libgif; null when the header or library is
// missing.
function buildOracle() {
  fs.mkdirSync(path.dirname(oracleBinary), { recursive: true });
  const r = spawnSync('cc', ['-O2', '-o', oracleBinary, path.join(__dirname, 'oracle', 'gifread.c'), '-lgif'], { encoding: 'utf8' });
  if (r.status === 0) return oracleBinary;
  if (/gif_lib\.h|-lgif|cannot find/.test(r.stderr ?? '') || r.error) return null;
  throw new Error(`building the giflib oracle failed:\n${r.stderr}`);
}

const oracle = buildOracle();
const noOracle = oracle ? false : 'giflib not available: install libgif-dev to compare against it';

function giflib(data) {
  const r = spawnSync(oracle, [], { input: data, maxBuffer: 1 << 30, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

// Compares our indexed frames with giflib's, frame by frame for as long as both read frames.
function compareWithGiflib(data, label, { sameCount = true } = {}) {
  const ref = giflib(data);
  const ours = readAll(data, null);
  const common = Math.min(ref.frames.length, ours.frames.length);
  for (let i = 0; i < common; i++) {
    const a = ours.frames[i];
    const b = ref.frames[i];
    assert.deepEqual([a.left, a.top, a.width, a.height], [b.left, b.top, b.width, b.height], `${label} frame ${i} geometry`);
    assert.equal(a.buffer.toString('hex'), b.indices, `${label} frame ${i} indices`);
  }
  if (sameCount) {
    assert.equal(ours.frames.length, ref.frames.length, `${label} frame count (ours: ${ours.reason}, giflib: ${ref.error})`);
    assert.equal(ours.reason === null, ref.error === null, `${label} outcome (ours: ${ours.reason}, giflib: ${ref.error})`);
  }
  return { ours, ref, common };
}

test('giflib reads the same indices from every corpus GIF', { skip: noCorpus || noOracle }, () => {
  for (const name of corpusFiles) {
    const exception = EXCEPTIONS[name];
    const { ours, ref } = compareWithGiflib(readCorpus(name), name, { sameCount: !exception });
    if (exception) {
      // Where we stop early giflib reads at least as far, and the counts recorded hold.
      assert.equal(ours.frames.length, exception.frames, name);
      assert.equal(ref.frames.length, exception.giflibFrames ?? expected.files[name].frame_count, name);
    }
  }
});

test('giflib and our decoder agree on every AFL frame both of them read', { skip: noCorpus || noOracle }, () => {
  let compared = 0;
  for (const name of Object.keys(expected.afl_must_not_crash).sort()) {
    compared += compareWithGiflib(readCorpus(name), name, { sameCount: false }).common;
  }
  assert.ok(compared > 0);
});

// A small deterministic generator for the encoder streams.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

test('giflib reads the same indices from GIFs our Encoder writes', { skip: noOracle }, () => {
  const random = rng(42);
  for (let n = 0; n < 24; n++) {
    const width = 1 + Math.floor(random() * 120);
    const height = 1 + Math.floor(random() * 90);
    const colours = [2, 3, 4, 7, 16, 31, 64, 128, 255, 256][n % 10];
    const enc = new Encoder(width, height, Buffer.from(B.bytes(B.testPalette(colours))));
    const frames = 1 + (n % 4);
    for (let k = 0; k < frames; k++) {
      // Mixes of runs (long LZW strings) and noise (short ones), so the table fills and clears.
      const runLength = 1 + Math.floor(random() * 40);
      const px = Buffer.alloc(width * height);
      let v = 0;
      for (let i = 0; i < px.length; i++) {
        if (i % runLength === 0 || random() < 0.1) v = Math.floor(random() * colours);
        px[i] = v;
      }
      const local = k % 2 ? Buffer.from(B.bytes(B.testPalette(colours))) : null;
      enc.addFrame(Frame.fromIndexedPixels(width, height, px, local, k === 1 ? 0 : null));
    }
    const data = enc.getBuffer();
    const { ours } = compareWithGiflib(data, `encoder stream ${n} (${width}x${height}, ${colours} colours)`);
    assert.equal(ours.frames.length, frames);
  }
  // Photo-sized frame: long code streams, many clear codes.
  const big = new Encoder(640, 480, Buffer.from(B.bytes(B.testPalette(256))));
  const random2 = rng(7);
  big.addFrame(Frame.fromIndexedPixels(640, 480, Buffer.from(Array.from({ length: 640 * 480 }, (_, i) => ((i % 640) ^ (i / 640)) & 0xff ^ (random2() < 0.3 ? 1 : 0))), null, null));
  compareWithGiflib(big.getBuffer(), 'encoder 640x480');
});

test('giflib reads the same indices from hand-made LZW edge cases', { skip: noOracle }, () => {
  const cases = [];
  // Every minimum code size giflib reads (1 to 8), with runs so that entries are reused, and
  // interlaced frames of awkward heights.
  for (let size = 1; size <= 8; size++) {
    const colours = 1 << size;
    for (const [w, h, interlaced] of [[17, 13, false], [5, 11, true], [64, 64, false]]) {
      const display = Array.from({ length: w * h }, (_, i) => Math.floor(i / 3) % colours);
      const stream = interlaced ? B.interlaceRows(display, w, h) : display;
      cases.push([`size ${size} ${w}x${h}${interlaced ? ' interlaced' : ''}`, B.gif(
        B.header(),
        B.screen({ width: w, height: h, palette: B.testPalette(colours) }),
        B.image({ width: w, height: h, interlaced, minCodeSize: size, indices: stream }),
        B.TRAILER,
      )]);
    }
  }
  // A deferred clear: 6000 literals at size 8, so codes are read while the table is full.
  const pixels = Array.from({ length: 6000 }, (_, i) => (i * 97) & 0xff);
  cases.push(['deferred clear', B.gif(
    B.header(),
    B.screen({ width: 100, height: 60, palette: B.testPalette(256) }),
    B.image({ width: 100, height: 60, minCodeSize: 8, indices: pixels }),
    B.TRAILER,
  )]);
  // KwKwK codes back to back, and entries reused after the table filled without a clear.
  const kwk = [4];
  let next = 6;
  kwk.push(1);
  for (let i = 0; i < 4000; i++) kwk.push(next < 4096 ? next++ : 4095);
  kwk.push(5);
  cases.push(['KwKwK chain into a full table', B.gif(
    B.header(),
    B.screen({ width: 4000, height: 1000, palette: B.testPalette(4) }),
    // Strings of lengths 1, 2, ... fill far more than the frame; the frame is full first.
    B.image({ width: 4000, height: 1000, codes: kwk }),
    B.TRAILER,
  )]);
  for (const [label, data] of cases) compareWithGiflib(data, label);
});
