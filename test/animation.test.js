'use strict';
// gifsmith/animation. composeFrames against three oracles: the coalesced reference PNGs of the
// gif-test-suite corpus, the composited hashes of expected.json, and ImageMagick's -coalesce;
// plus hand-computed canvases for each disposal. encodeAnimation by composing its output back
// (ours and ImageMagick's), by the rectangles and disposals it writes, by size against a plain
// full-frame encode, and by its refusals.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const built = ['Release', 'Debug'].some((c) => fs.existsSync(path.join(root, 'build', c, 'gifsmith.node')));
const notBuilt = built || process.env.GIFSMITH_ADDON ? false : 'the addon is not built';
const gifsmith = notBuilt ? null : require('gifsmith');
const animation = notBuilt ? null : require('gifsmith/animation');

function findCorpus() {
  const candidates = [
    process.env.GIFSMITH_CORPUS,
    path.resolve(root, '../shared/corpus'),
    path.resolve(root, '../../shared/corpus'),
  ].filter(Boolean);
  return candidates.find((dir) => fs.existsSync(path.join(dir, 'expected.json'))) ?? null;
}
const corpus = findCorpus();
const noCorpus = notBuilt || (corpus ? false : 'corpus not found at ../shared/corpus (set GIFSMITH_CORPUS)');

let PNG = null;
try {
  ({ PNG } = require('pngjs'));
} catch {
  PNG = null;
}

const convert = ['/usr/bin/convert', '/usr/bin/convert-im6.q16'].find((f) => fs.existsSync(f)) ?? null;
const noImageMagick = notBuilt || (convert ? false : 'ImageMagick convert not found');

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// RGBA with every pixel of alpha 0 written as 0, 0, 0, 0, and every other alpha as 255: the form
// in which composed frames are compared.
function canonical(rgba) {
  const out = Buffer.from(rgba);
  for (let o = 0; o < out.length; o += 4) {
    if (out[o + 3] === 0) out.fill(0, o, o + 4);
    else out[o + 3] = 255;
  }
  return out;
}

// The first differing pixel, for a readable failure.
function firstDifference(a, b, width) {
  for (let o = 0; o < Math.min(a.length, b.length); o += 4) {
    if (a.readUInt32BE(o) !== b.readUInt32BE(o)) {
      const p = o / 4;
      return `pixel (${p % width}, ${Math.floor(p / width)}): ${a.subarray(o, o + 4).toString('hex')} vs ${b.subarray(o, o + 4).toString('hex')}`;
    }
  }
  return a.length === b.length ? 'none' : `lengths ${a.length} and ${b.length}`;
}

function assertSameFrames(actual, expected, width, what) {
  assert.equal(actual.length, expected.length, `${what}: frame count`);
  actual.forEach((rgba, i) => {
    assert.ok(rgba.equals(expected[i]), `${what}, frame ${i}: first difference at ${firstDifference(rgba, expected[i], width)}`);
  });
}

// ImageMagick's coalesced frames of a GIF file, alpha-0 pixels zeroed.
function imageMagickFrames(file, frameBytes) {
  const r = spawnSync(convert, [file, '-coalesce', '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 30 });
  assert.equal(r.status, 0, String(r.stderr));
  const all = canonical(r.stdout);
  const frames = [];
  for (let o = 0; o < all.length; o += frameBytes) frames.push(all.subarray(o, o + frameBytes));
  return frames;
}

const composeAll = (gif, options) => [...animation.composeFrames(gif, options)];

// ---------------------------------------------------------------------------------------------
// composeFrames
// ---------------------------------------------------------------------------------------------

test('composeFrames matches the coalesced reference PNGs of every gif-test-suite animation', {
  skip: noCorpus || (PNG ? false : 'pngjs is not installed'),
}, () => {
  const dir = path.join(corpus, 'gif-test-suite');
  const gifs = fs.readdirSync(dir).filter((n) => n.endsWith('.gif'));
  assert.ok(gifs.length >= 13);
  for (const name of gifs) {
    const base = name.slice(0, -4);
    const frames = composeAll(fs.readFileSync(path.join(dir, name)));
    const references = fs.existsSync(path.join(dir, 'frames', `${base}.png`))
      ? [`${base}.png`]
      : fs.readdirSync(path.join(dir, 'frames')).filter((n) => n.startsWith(`${base}-`) && /^\d+\.png$/.test(n.slice(base.length + 1))).sort();
    const expected = references.map((ref) => {
      const png = PNG.sync.read(fs.readFileSync(path.join(dir, 'frames', ref)));
      assert.deepEqual([png.width, png.height], [frames[0].width, frames[0].height], ref);
      return canonical(png.data);
    });
    assertSameFrames(frames.map((f) => f.rgba), expected, frames[0].width, name);
    frames.forEach((f, i) => assert.equal(f.index, i));
  }
});

test('composeFrames matches the composited hashes of expected.json, and the frames\' delays', { skip: noCorpus }, () => {
  const files = JSON.parse(fs.readFileSync(path.join(corpus, 'expected.json'), 'utf8')).files;
  const withHashes = Object.entries(files).filter(([, info]) => info.composited_rgba_sha256);
  assert.ok(withHashes.length >= 17);
  for (const [name, info] of withHashes) {
    const frames = composeAll(fs.readFileSync(path.join(corpus, name)));
    assert.equal(frames.length, info.frames.length, name);
    const values = info.composited_rgba_sha256.values;
    const entries = Array.isArray(values) ? values.map((h, i) => [i, h]) : Object.entries(values).map(([i, h]) => [Number(i), h]);
    for (const [i, hash] of entries) assert.equal(sha256(frames[i].rgba), hash, `${name} frame ${i}`);
    frames.forEach((f, i) => {
      assert.equal(f.delay, info.frames[i].delay, `${name} frame ${i} delay`);
      assert.equal(f.rgba.length, info.screen.width * info.screen.height * 4);
    });
  }
});

// ImageMagick starts the canvas with the screen's background colour where a GIF has no
// transparency, where browsers (and composeFrames) start transparent; these files show no
// uncovered pixel, so both models must agree on every pixel.
const IMAGEMAGICK_FILES = [
  'pillow/dispose_bgnd.gif', // Background disposal, no transparency
  'pillow/dispose_prev.gif', // Previous disposal
  'pillow/dispose_bgnd_transparency.gif',
  'pillow/transparent_dispose.gif',
  'pillow/test_extents.gif', // a frame larger than the screen, clipped
  'giflib/pic/welcome2.gif', // Background disposal with transparency and local tables
  'giflib/pic/fire.gif', // interlaced frames
  'libnsgif/data/waves.gif', // disposal Any and Keep, transparency
  'wuffs/muybridge.gif',
];

test('composeFrames matches ImageMagick -coalesce on files with every disposal', { skip: noCorpus || noImageMagick }, () => {
  for (const name of IMAGEMAGICK_FILES) {
    const file = path.join(corpus, name);
    const frames = composeAll(fs.readFileSync(file));
    const theirs = imageMagickFrames(file, frames[0].rgba.length);
    assertSameFrames(frames.map((f) => f.rgba), theirs, frames[0].width, name);
  }
});

// A 4 x 2 screen with a 3-colour global palette (0 red, 1 green, 2 blue), written as a table of
// 4 entries (3 is black), so index 7 lies beyond it.
// Each case: the frames (indices, placement, disposal, transparent index) and the expected
// canvases as letters: R, G, B for the colours, . for transparent.
const COLOURS = { R: [255, 0, 0, 255], G: [0, 255, 0, 255], B: [0, 0, 255, 255], '.': [0, 0, 0, 0] };
const DISPOSAL_CASES = [
  {
    name: 'Keep leaves the frame; a transparent pixel shows what is under it',
    frames: [
      { x: 0, y: 0, w: 4, h: 2, px: [0, 0, 0, 0, 0, 0, 0, 0], dispose: 1 },
      { x: 1, y: 0, w: 2, h: 2, px: [1, 2, 2, 1], transparent: 2, dispose: 1 },
    ],
    canvases: ['RRRR/RRRR', 'RGRR/RRGR'],
  },
  {
    name: 'Background clears only the frame rectangle to transparent, after the frame is shown',
    frames: [
      { x: 0, y: 0, w: 4, h: 2, px: [0, 0, 0, 0, 0, 0, 0, 0], dispose: 1 },
      { x: 1, y: 0, w: 2, h: 1, px: [1, 1], dispose: 2 },
      { x: 3, y: 1, w: 1, h: 1, px: [2], dispose: 1 },
    ],
    canvases: ['RRRR/RRRR', 'RGGR/RRRR', 'R..R/RRRB'],
  },
  {
    name: 'Previous restores the canvas as it was before the frame, also on the first frame',
    frames: [
      { x: 0, y: 0, w: 2, h: 1, px: [2, 2], dispose: 3 },
      { x: 0, y: 1, w: 4, h: 1, px: [0, 0, 0, 0], dispose: 1 },
      { x: 0, y: 0, w: 4, h: 2, px: [1, 3, 3, 3, 1, 1, 3, 3], transparent: 3, dispose: 3 },
      { x: 3, y: 0, w: 1, h: 1, px: [2], dispose: 1 },
    ],
    canvases: ['BB../....', '..../RRRR', 'G.../GGRR', '...B/RRRR'],
  },
  {
    name: 'Any keeps like Keep; frames reaching past the screen are clipped; indices beyond the palette draw nothing',
    frames: [
      { x: 2, y: 1, w: 3, h: 2, px: [1, 7, 1, 1, 1, 1], dispose: 0 },
      { x: 5, y: 0, w: 1, h: 1, px: [0], dispose: 2 },
      { x: 0, y: 0, w: 1, h: 1, px: [0], dispose: 0 },
    ],
    canvases: ['..../..G.', '..../..G.', 'R.../..G.'],
  },
];

// Writes the frames through a one-frame encoder of each frame's own size (the encoder takes
// only frames of its screen size) and splices their blocks after the screen's header part.
function buildIndexedGif(frames) {
  const palette = Buffer.from([255, 0, 0, 0, 255, 0, 0, 0, 255]);
  const head = new gifsmith.Encoder(4, 2, palette).getBuffer();
  const blocks = frames.map((f) => {
    const frame = gifsmith.Frame.fromIndexedPixels(f.w, f.h, Buffer.from(f.px), null, f.transparent ?? null);
    frame.left = f.x;
    frame.top = f.y;
    frame.dispose = f.dispose;
    frame.delay = 7;
    const single = new gifsmith.Encoder(f.w, f.h, palette);
    single.addFrame(frame);
    const bytes = single.getBuffer();
    return bytes.subarray(13 + 3 * (1 << ((bytes[10] & 7) + 1)), bytes.length - 1);
  });
  return Buffer.concat([head.subarray(0, head.length - 1), ...blocks, Buffer.from([0x3b])]);
}

function canvasOf(letters) {
  return Buffer.from(letters.replace('/', '').split('').flatMap((c) => COLOURS[c]));
}

test('composeFrames applies placement, transparency and each disposal as a browser does', { skip: notBuilt }, () => {
  for (const c of DISPOSAL_CASES) {
    const gif = buildIndexedGif(c.frames);
    const frames = composeAll(gif);
    assertSameFrames(frames.map((f) => f.rgba), c.canvases.map(canvasOf), 4, c.name);
    for (const f of frames) assert.deepEqual([f.width, f.height, f.delay], [4, 2, 7], c.name);
    if (convert) {
      const file = path.join(fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'gifsmith-compose-')), 'case.gif');
      fs.writeFileSync(file, gif);
      // ImageMagick paints the pixels that no frame has covered yet with the background colour
      // (index 0, red) when the first frame has no transparency; compare it where the first
      // frame covers the screen.
      if (c.frames[0].w === 4 && c.frames[0].h === 2) {
        assertSameFrames(imageMagickFrames(file, 32), c.canvases.map(canvasOf), 4, `${c.name} (ImageMagick)`);
      }
      fs.rmSync(path.dirname(file), { recursive: true, force: true });
    }
  }
});

test('composeFrames yields fresh buffers: changing one leaves later frames as they are', { skip: noCorpus }, () => {
  const gif = fs.readFileSync(path.join(corpus, 'gif-test-suite', 'animated_transparent_frame_norestore_loop.gif'));
  const untouched = composeAll(gif).map((f) => f.rgba);
  const touched = [];
  for (const f of animation.composeFrames(gif)) {
    touched.push(Buffer.from(f.rgba));
    f.rgba.fill(0x5a);
  }
  assertSameFrames(touched, untouched, 100, 'after scribbling over each yielded buffer');
});

// Zero-size frames on a large screen: a few kilobytes of GIF whose frames change nothing. The
// frames are all held, unread, so nothing they own can be collected: what they cost stays in
// the process's ArrayBuffer memory.
function zeroSizeFrames(width, height, count) {
  const g = require('./helpers/gif-bytes.js');
  const frames = [];
  for (let i = 0; i < count; i++) frames.push(g.gce({ disposal: 2, delay: i }), g.imageDescriptor({ width: 0, height: 0 }), 2, 0);
  return g.gif(g.header(), g.screen({ width, height, palette: g.testPalette(4) }), frames, g.TRAILER);
}

test('composeFrames costs a frame that changes nothing no screen-sized copy until its rgba is read', { skip: notBuilt }, () => {
  const canvasBytes = 1024 * 1024 * 4;
  const gif = zeroSizeFrames(1024, 1024, 64);
  const before = process.memoryUsage().arrayBuffers;
  const held = [...animation.composeFrames(gif)];
  const grown = process.memoryUsage().arrayBuffers - before;
  assert.equal(held.length, 64);
  assert.ok(grown < 2 * canvasBytes, `64 unread frames hold ${grown} bytes of ArrayBuffers, more than two canvases`);
  assert.deepEqual(held.map((f) => [f.index, f.delay, f.width, f.height]), held.map((_, i) => [i, i, 1024, 1024]));
  // Read, each is a full transparent screen of its own.
  const last = held[63].rgba;
  assert.equal(last.length, canvasBytes);
  assert.ok(last.every((b) => b === 0));
  assert.notEqual(held[0].rgba.buffer, last.buffer);
});

test('composeFrames gives the picture shown at the time, whenever and in whatever order rgba is read', { skip: notBuilt }, () => {
  for (const c of DISPOSAL_CASES) {
    const gif = buildIndexedGif(c.frames);
    const expected = c.canvases.map(canvasOf);
    // memoryLimit 64 leaves 32 bytes beside the 32-byte canvas, as much as a Previous frame saves:
    // the pictures still held are then copied out early, which must not change them.
    for (const memoryLimit of [-1, 64]) {
      const frames = composeAll(gif, { memoryLimit });
      const order = frames.map((_, i) => i).reverse();
      order.push(order.shift());
      const read = [];
      for (const i of order) read[i] = frames[i].rgba;
      assertSameFrames(read, expected, 4, `${c.name}, read last to first, limit ${memoryLimit}`);
      assert.equal(frames[0].rgba, read[0], 'a second read gives the same Buffer');
    }
    // Reading some frames as they come and others later.
    const mixed = [];
    for (const f of animation.composeFrames(gif)) {
      if (f.index % 2 === 0) void f.rgba;
      mixed.push(f);
    }
    assertSameFrames(mixed.map((f) => f.rgba), expected, 4, `${c.name}, every other frame read at once`);
  }
  // Assigning rgba before reading it replaces it.
  const [first] = composeAll(buildIndexedGif(DISPOSAL_CASES[0].frames));
  first.rgba = Buffer.from('mine');
  assert.equal(first.rgba.toString(), 'mine');
});

test('composeFrames keeps the canvas and the area a Previous frame saves within memoryLimit', { skip: notBuilt }, () => {
  // Frame 2 of the Previous case saves its whole 4x2 rectangle: 32 bytes beside the canvas.
  const gif = buildIndexedGif(DISPOSAL_CASES[2].frames);
  const seen = [];
  assert.throws(
    () => {
      for (const f of animation.composeFrames(gif, { memoryLimit: 63 })) seen.push(f.rgba);
    },
    (e) =>
      e.code === 'GenericFailure' &&
      e.message ===
        'composeFrames: frame 2 needs 32 bytes to keep the 4x2 area under it, which with the 32-byte canvas is more than the memory limit of 63 bytes'
  );
  assertSameFrames(seen, DISPOSAL_CASES[2].canvases.slice(0, 2).map(canvasOf), 4, 'frames before the refusal');
  assert.equal(composeAll(gif, { memoryLimit: 64 }).length, 4);
});

test('composeFrames refuses bad arguments at once, and stream faults without a half-composed frame', { skip: notBuilt }, () => {
  const good = buildIndexedGif(DISPOSAL_CASES[1].frames);
  const refusals = [
    [() => animation.composeFrames('anim.gif'), 'InvalidArg', /the GIF must be a Uint8Array or Buffer, got the string "anim.gif"/],
    [() => animation.composeFrames([71, 73, 70]), 'InvalidArg', /must be a Uint8Array or Buffer, got an array/],
    [() => animation.composeFrames(new Uint16Array(4)), 'InvalidArg', /got a Uint16Array/],
    [() => animation.composeFrames(good, 5), 'InvalidArg', /options must be an object/],
    [() => animation.composeFrames(good, { memorylimit: 10 }), 'InvalidArg', /unknown option `memorylimit`/],
    [() => animation.composeFrames(good, { memoryLimit: 0 }), 'InvalidArg', /memoryLimit must be a positive integer/],
    [() => animation.composeFrames(good, { memoryLimit: 1.5 }), 'InvalidArg', /memoryLimit/],
    [() => animation.composeFrames(good, { memoryLimit: '100' }), 'InvalidArg', /memoryLimit/],
    // The header is read when composeFrames is called, not when iteration starts.
    [() => animation.composeFrames(Buffer.from('GIF88a')), 'GenericFailure', /^Failed to create a GIF decoder: malformed GIF header$/],
    [() => animation.composeFrames(Buffer.alloc(0)), 'GenericFailure', /^Failed to create a GIF decoder: unexpected end of file$/],
    // The canvas itself counts against the limit: 4 x 2 x 4 = 32 bytes.
    [() => animation.composeFrames(good, { memoryLimit: 31 }), 'GenericFailure', /the 4x2 screen needs 32 bytes, more than the memory limit of 31 bytes/],
  ];
  for (const [call, code, message] of refusals) {
    assert.throws(call, (e) => e instanceof Error && e.code === code && message.test(e.message), String(message));
  }
  assert.equal(composeAll(good, { memoryLimit: 32 }).length, 3, 'a canvas equal to the limit passes');
  assert.equal(composeAll(good, { memoryLimit: -1 }).length, 3, 'a negative limit removes it');

  // A 65535 x 65535 screen is refused before its canvas is allocated.
  const huge = Buffer.from(good);
  huge.writeUInt16LE(65535, 6);
  huge.writeUInt16LE(65535, 8);
  assert.throws(() => animation.composeFrames(huge), (e) => e.code === 'GenericFailure' && /65535x65535 screen needs 17179344900 bytes/.test(e.message));

  // Cut inside the last frame's data: the whole frames before it come out, then the decoder's
  // error; nothing partial is yielded.
  const expected = composeAll(good);
  const cut = good.subarray(0, good.length - 4);
  const seen = [];
  assert.throws(
    () => {
      for (const f of animation.composeFrames(cut)) seen.push(f.rgba);
    },
    (e) => e.code === 'GenericFailure' && /^Failed to get next frame info: /.test(e.message)
  );
  assertSameFrames(seen, expected.slice(0, seen.length).map((f) => f.rgba), 4, 'frames before the fault');
  assert.equal(seen.length, 2);
});

// ---------------------------------------------------------------------------------------------
// encodeAnimation
// ---------------------------------------------------------------------------------------------

// Deterministic generators of full-screen frames, W x H, each returning { rgba, delay }.
function makeFrames(width, height, count, paint) {
  const frames = [];
  for (let i = 0; i < count; i++) {
    const rgba = Buffer.alloc(width * height * 4);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const c = paint(x, y, i);
        rgba.set(c.length === 4 ? c : [...c, 255], (y * width + x) * 4);
      }
    }
    frames.push({ rgba, delay: 3 + i });
  }
  return frames;
}

// Where (x, y) lies in the 64 x 28 box of marks of frame i, which moves 3 right and 1 down per
// frame.
const markBox = (x, y, i) => ({ bx: x - (6 + 3 * i), by: y - (16 + i), w: 64, h: 28 });

const FLAT = [[20, 20, 20], [240, 240, 240], [200, 40, 40], [40, 160, 60], [30, 60, 200]];
const ANIMATIONS = [
  {
    name: 'a sprite moving over a flat tiled background',
    width: 96, height: 64, count: 8,
    paint: (x, y, i) => (x >= 8 * i && x < 8 * i + 16 && y >= 20 && y < 36 ? FLAT[2 + (i % 3)] : FLAT[((x >> 4) + (y >> 4)) & 1]),
  },
  {
    name: 'transparency that appears, moves and disappears (needs Background disposal)',
    width: 40, height: 30, count: 6,
    paint: (x, y, i) => ((i % 3 === 1 && x < 10 + 4 * i) || (i === 4 && y > 20) ? [9, 9, 9, 0] : FLAT[(x + y + i) % 3]),
  },
  {
    name: 'a frame that is all transparent, and frames identical to the one before',
    width: 12, height: 10, count: 6,
    paint: (x, y, i) => (i === 2 ? [0, 0, 0, 0] : i >= 4 ? FLAT[1] : FLAT[(x * y) % 4]),
  },
  {
    name: 'partial alpha (written opaque) and alpha-0 pixels of different colours',
    width: 16, height: 16, count: 3,
    paint: (x, y, i) => [x * 16, y * 16, 7 * i, x === y ? 0 : 1 + ((x * 37 + i) % 255)],
    everyPixelChanges: true,
    // Every alpha above 0 opaque, the rule these frames are about.
    options: { alphaThreshold: 1 },
  },
  {
    name: 'more than 255 colours in all, at most 255 in each changed rectangle',
    width: 64, height: 64, count: 5,
    // 64 background colours in 8 x 8 blocks and a band of 64 colours of its own per frame: 384
    // colours in all, fewer than 128 in any changed rectangle.
    paint: (x, y, i) => (x >= 12 * i && x < 12 * i + 12 ? [i * 40, (y * 4) & 255, 99] : [(x >> 3) * 32, (y >> 3) * 32, 0]),
  },
  {
    name: 'a single frame',
    width: 7, height: 5, count: 1,
    paint: (x, y) => FLAT[(x + 2 * y) % 5],
  },
  {
    // Like a screen recording: a box of marks drifts over a tiled background while a dot
    // blinks far away, so each changed rectangle holds a wide unchanged area and, inside the
    // box, unchanged pixels between changed ones. The box's alpha differs from frame to frame
    // (all of it written opaque), and two rows are alpha 0 with colours that change.
    name: 'a box of marks moving in a wide rectangle, partial alpha, alpha-0 rows inside it',
    width: 120, height: 60, count: 5,
    box: markBox,
    options: { alphaThreshold: 1 },
    paint: (x, y, i) => {
      const hash = (a, b) => (((a * 73856093) ^ (b * 19349663)) >>> 0) % 101;
      if (y >= 8 && y < 10) return [x * 2, y * 20, i * 50, 0];
      if (i % 2 === 1 && x >= 114 && x < 117 && y >= 2 && y < 5) return FLAT[2];
      const { bx, by, w, h } = markBox(x, y, i);
      if (bx >= 0 && bx < w && by >= 0 && by < h) {
        if (bx >= 2 && bx < 62 && by >= 2 && by < 26 && hash(bx >> 1, by >> 1) < 30) return FLAT[1];
        return [...FLAT[4], 60 + 40 * i];
      }
      return FLAT[[0, 0, 0, 3, 2][hash(x >> 3, (y >> 3) + 50) % 5]];
    },
  },
];

function plainEncode(frames, width, height, repeat) {
  const encoder = new gifsmith.Encoder(width, height);
  encoder.setRepeat(repeat);
  for (const f of frames) {
    const frame = gifsmith.Frame.fromRgba(width, height, f.rgba);
    frame.delay = f.delay;
    encoder.addFrame(frame);
  }
  return encoder.getBuffer();
}

function frameInfos(gif) {
  const decoder = new gifsmith.Decoder(gif);
  const infos = [];
  for (let f = decoder.nextFrameInfo(); f !== null; f = decoder.nextFrameInfo()) {
    infos.push({ left: f.left, top: f.top, width: f.width, height: f.height, dispose: f.dispose, delay: f.delay, transparent: f.transparent });
  }
  return infos;
}

test('encodeAnimation output composes back to exactly the frames given, in ours and in ImageMagick', { skip: notBuilt }, () => {
  const tmp = convert ? fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'gifsmith-anim-')) : null;
  try {
    for (const a of ANIMATIONS) {
      const frames = makeFrames(a.width, a.height, a.count, a.paint);
      const gif = animation.encodeAnimation(frames, { width: a.width, height: a.height, ...a.options });
      const composed = composeAll(gif);
      assertSameFrames(composed.map((f) => f.rgba), frames.map((f) => canonical(f.rgba)), a.width, a.name);
      assert.deepEqual(composed.map((f) => f.delay), frames.map((f) => f.delay), `${a.name}: delays`);
      if (tmp) {
        const file = path.join(tmp, 'a.gif');
        fs.writeFileSync(file, gif);
        assertSameFrames(imageMagickFrames(file, a.width * a.height * 4), frames.map((f) => canonical(f.rgba)), a.width, `${a.name} (ImageMagick)`);
      }
    }
  } finally {
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  }
});

test('encodeAnimation writes only the changed rectangle, and Background disposal only where pixels must turn transparent', { skip: notBuilt }, () => {
  const a = ANIMATIONS[0];
  const infos = frameInfos(animation.encodeAnimation(makeFrames(a.width, a.height, a.count, a.paint), { width: a.width, height: a.height, ...a.options }));
  // Frame 0 covers the whole (opaque) screen; then the sprite moves 8 pixels right per frame,
  // so each rectangle spans its old and new place: 24 x 16 at x = 8(i - 1).
  assert.deepEqual(infos[0], { left: 0, top: 0, width: 96, height: 64, dispose: 1, delay: 3, transparent: null });
  for (let i = 1; i < a.count; i++) {
    const { left, top, width, height, dispose, delay } = infos[i];
    assert.deepEqual({ left, top, width, height, dispose, delay }, { left: 8 * (i - 1), top: 20, width: 24, height: 16, dispose: 1, delay: 3 + i }, `frame ${i}`);
  }

  // Frame 0 is opaque and frame 1 transparent at x < 14: frame 0 is disposed of with
  // Background over a rectangle that covers those pixels.
  const b = ANIMATIONS[1];
  const bInfos = frameInfos(animation.encodeAnimation(makeFrames(b.width, b.height, b.count, b.paint), { width: b.width, height: b.height }));
  const disposals = bInfos.map((f) => f.dispose);
  assert.deepEqual(disposals, [2, 1, 1, 2, 1, 1]);
  assert.ok(bInfos[0].width === 40 && bInfos[0].left === 0);
  assert.ok(bInfos[3].top + bInfos[3].height === 30 && bInfos[3].top <= 21, 'frame 3 covers the rows that frame 4 makes transparent');

  // Identical frames are kept, as 1 x 1 frames, so that count and delays survive.
  const c = ANIMATIONS[2];
  const cInfos = frameInfos(animation.encodeAnimation(makeFrames(c.width, c.height, c.count, c.paint), { width: c.width, height: c.height }));
  assert.equal(cInfos.length, 6);
  assert.deepEqual([cInfos[5].width, cInfos[5].height, cInfos[5].delay], [1, 1, 8]);
});

test('encodeAnimation writes an unchanged pixel opaque where it continues a run of its colour, transparent elsewhere', { skip: notBuilt }, () => {
  const a = ANIMATIONS.find((x) => x.box);
  const frames = makeFrames(a.width, a.height, a.count, a.paint).map((f) => canonical(f.rgba));
  const settings = new gifsmith.DecodeOptions();
  settings.setColorOutput(gifsmith.ColorOutput.IndexedPixels);
  const decoder = settings.readInfo(animation.encodeAnimation(makeFrames(a.width, a.height, a.count, a.paint), { width: a.width, height: a.height, ...a.options }));
  decoder.readNextFrame();
  for (let i = 1; i < a.count; i++) {
    const f = decoder.readNextFrame();
    const at = (x, y) => ((f.top + y) * a.width + f.left + x) * 4;
    const unchanged = (x, y) => frames[i].readUInt32BE(at(x, y)) === frames[i - 1].readUInt32BE(at(x, y));
    const written = (x, y) => f.buffer[y * f.width + x] !== f.transparent;
    let boxUnchanged = 0, boxOpaque = 0;
    for (let y = 0; y < f.height; y++) {
      let changedInRow = false;
      for (let x = 0; x < f.width; x++) if (!unchanged(x, y)) changedInRow = true;
      for (let x = 0; x < f.width; x++) {
        if (!unchanged(x, y)) continue;
        const { bx, by, w, h } = a.box(f.left + x, f.top + y, i);
        const inBox = bx >= 0 && bx < w && by >= 0 && by < h;
        if (inBox) {
          boxUnchanged++;
          if (written(x, y)) boxOpaque++;
        } else if (!changedInRow || bx >= w) {
          // Far from any change: rows without one, and the background right of the box.
          assert.ok(!written(x, y), `frame ${i}: unchanged pixel (${f.left + x}, ${f.top + y}) away from the changes is written opaque`);
        }
      }
    }
    // Inside the box the unchanged pixels lie between changed marks and box edges; most of
    // them continue a run of the box colour or of a mark and are written opaque.
    assert.ok(boxUnchanged > 500 && boxOpaque > 0.8 * boxUnchanged, `frame ${i}: ${boxOpaque} of ${boxUnchanged} unchanged box pixels opaque`);
  }
});

test('encodeAnimation is smaller than a plain full-frame encode of the same frames', { skip: notBuilt }, () => {
  const sizes = [];
  for (const a of ANIMATIONS.filter((x) => x.count > 1 && !x.everyPixelChanges)) {
    const frames = makeFrames(a.width, a.height, a.count, a.paint);
    const ours = animation.encodeAnimation(frames, { width: a.width, height: a.height, repeat: -1 }).length;
    const plain = plainEncode(frames, a.width, a.height, -1).length;
    sizes.push(`${a.name}: ${ours} vs ${plain}`);
    assert.ok(ours < plain, `${a.name}: ${ours} bytes, plain ${plain}`);
  }
  // The moving sprite: at most a third of the plain size.
  const a = ANIMATIONS[0];
  const frames = makeFrames(a.width, a.height, a.count, a.paint);
  const ours = animation.encodeAnimation(frames, { width: a.width, height: a.height, ...a.options }).length;
  assert.ok(ours * 3 < plainEncode(frames, a.width, a.height, -1).length, sizes.join('; '));
});

test('encodeAnimation with colour reduction keeps transparency exact and colours close', { skip: notBuilt }, () => {
  // Photo-like frames with thousands of colours; the right part turns transparent in frame 1.
  let seed = 7;
  const noise = () => ((seed = (seed * 48271) % 2147483647) % 23) - 11;
  const width = 96, height = 64;
  const frames = makeFrames(width, height, 3, (x, y, i) => {
    if (i === 1 && x > 60) return [0, 0, 0, 0];
    return [(x * 2 + noise()) & 255, (y * 3 + i * 20 + noise()) & 255, (x + y + noise()) & 255];
  });
  const composed = composeAll(animation.encodeAnimation(frames, { width, height, speed: 1 }));
  composed.forEach((f, i) => {
    const want = canonical(frames[i].rgba);
    let squared = 0, n = 0;
    for (let o = 0; o < want.length; o += 4) {
      assert.equal(f.rgba[o + 3], want[o + 3], `frame ${i} pixel ${o / 4}: alpha`);
      for (let c = 0; c < 3; c++, n++) squared += (f.rgba[o + c] - want[o + c]) ** 2;
    }
    const psnr = 10 * Math.log10((255 * 255) / (squared / n));
    assert.ok(psnr > 25, `frame ${i}: PSNR ${psnr.toFixed(1)} dB`);
  });
});

test('encodeAnimation writes the repeat count as the encoder does, and frames from composeFrames as they come', { skip: notBuilt }, () => {
  const frames = makeFrames(4, 4, 2, (x, y, i) => FLAT[(x + y + i) % 5]);
  const loopsOf = (options) => new gifsmith.Decoder(animation.encodeAnimation(frames, { width: 4, height: 4, ...options })).loops;
  assert.equal(loopsOf({}), -1, 'loops forever by default');
  assert.equal(loopsOf({ repeat: 0 }), 0, 'no looping extension');
  assert.equal(loopsOf({ repeat: 5 }), 5);
  assert.equal(loopsOf({ repeat: -7 }), -1);

  // Width and height from the frames themselves; an iterable of frames; the default delay.
  const gif = animation.encodeAnimation(frames.map((f) => ({ ...f, width: 4, height: 4 })));
  const composed = composeAll(animation.encodeAnimation(new Set(composeAll(gif))));
  assertSameFrames(composed.map((f) => f.rgba), frames.map((f) => canonical(f.rgba)), 4, 'through composeFrames twice');
  assert.deepEqual(composeAll(animation.encodeAnimation([{ rgba: frames[0].rgba }], { width: 4, height: 4 })).map((f) => f.delay), [10]);
  assert.deepEqual(composeAll(animation.encodeAnimation([{ rgba: frames[0].rgba }], { width: 4, height: 4, delay: 0 })).map((f) => f.delay), [0]);
});

test('encodeAnimation refuses bad frames and options with code InvalidArg, naming what is wrong', { skip: notBuilt }, () => {
  const rgba = Buffer.alloc(4 * 4 * 4, 255);
  const ok = { rgba, delay: 5 };
  const size = { width: 4, height: 4 };
  const refusals = [
    [() => animation.encodeAnimation(null, size), /frames must be an array or an iterable of frames, got null/],
    [() => animation.encodeAnimation('frames', size), /frames must be an array or an iterable/],
    [() => animation.encodeAnimation([], size), /frames must hold at least one frame/],
    [() => animation.encodeAnimation([ok, 7], size), /frames\[1\] must be an object with an rgba Buffer, got number 7/],
    [() => animation.encodeAnimation([{ rgba: [1, 2, 3] }], size), /frames\[0\]\.rgba must be a Uint8Array or Buffer, got an array/],
    [() => animation.encodeAnimation([ok, { rgba: rgba.subarray(4) }], size), /frames\[1\]\.rgba holds 60 bytes, but a 4x4 RGBA frame needs 64/],
    [() => animation.encodeAnimation([{ rgba, delay: 65536 }], size), /frames\[0\]\.delay must be an integer from 0 to 65535, got number 65536/],
    [() => animation.encodeAnimation([{ rgba, delay: 1.5 }], size), /frames\[0\]\.delay must be an integer/],
    [() => animation.encodeAnimation([{ rgba, delay: '5' }], size), /delay must be an integer from 0 to 65535, got the string "5"/],
    [() => animation.encodeAnimation([ok]), /width \(options\.width, else frames\[0\]\.width\) must be an integer from 1 to 65535, got undefined/],
    [() => animation.encodeAnimation([ok], { width: 0, height: 4 }), /width .* from 1 to 65535, got number 0/],
    [() => animation.encodeAnimation([ok], { width: 4, height: 70000 }), /height .* got number 70000/],
    [() => animation.encodeAnimation([{ ...ok, width: 5 }], size), /frames\[0\]\.width is number 5, but the animation's width is 4/],
    [() => animation.encodeAnimation([ok], { ...size, loop: 2 }), /unknown option `loop`/],
    [() => animation.encodeAnimation([ok], { ...size, repeat: 32768 }), /options\.repeat must be an integer from -32768 to 32767/],
    [() => animation.encodeAnimation([ok], { ...size, speed: 0 }), /options\.speed must be an integer from 1 to 30, got number 0/],
    [() => animation.encodeAnimation([ok], { ...size, speed: 31 }), /options\.speed/],
    [() => animation.encodeAnimation([ok], { ...size, delay: -1 }), /options\.delay must be an integer from 0 to 65535/],
    [() => animation.encodeAnimation([ok], 'fast'), /options must be an object/],
  ];
  for (const [call, message] of refusals) {
    assert.throws(call, (e) => Object.getPrototypeOf(e) === Error.prototype && e.code === 'InvalidArg' && message.test(e.message), String(message));
  }
});

test('encodeAnimation reads each frame value once: a getter that changes its answer cannot slip past the checks', { skip: notBuilt }, () => {
  const frames = makeFrames(6, 4, 3, (x, y, i) => FLAT[(x + y * 2 + i) % 5]);
  const reads = [0, 0, 0];
  // Each frame's rgba is right on its first read and 4 bytes (a wrong size) on every later one;
  // its delay likewise valid once, then out of range.
  const tricky = frames.map((f, i) => ({
    get rgba() {
      return reads[i]++ === 0 ? f.rgba : Buffer.alloc(4);
    },
    get delay() {
      return reads[i] < 2 ? f.delay : 70000;
    },
  }));
  const composed = composeAll(animation.encodeAnimation(tricky, { width: 6, height: 4 }));
  assertSameFrames(composed.map((f) => f.rgba), frames.map((f) => canonical(f.rgba)), 6, 'frames behind changing getters');
  assert.deepEqual(reads, [1, 1, 1], 'rgba read once per frame');
  assert.deepEqual(composed.map((f) => f.delay), frames.map((f) => f.delay));

  // Frames in shared memory are copied in as they are at the call.
  const shared = frames.map((f) => {
    const view = new Uint8Array(new SharedArrayBuffer(f.rgba.length));
    view.set(f.rgba);
    return { rgba: view, delay: f.delay };
  });
  const fromShared = composeAll(animation.encodeAnimation(shared, { width: 6, height: 4 }));
  assertSameFrames(fromShared.map((f) => f.rgba), frames.map((f) => canonical(f.rgba)), 6, 'frames in a SharedArrayBuffer');
});
