'use strict';
// GIFs written through the JavaScript API, read back by independent decoders: giflib's
// DGifSlurp (test/oracle/gifdump.c, built against Debian's libgif-dev) must find exactly the
// indices, colour tables, placement and graphic control fields we meant to write, and agree
// with the module's own Decoder; ImageMagick must render the intended colours.
const { describe, test } = require('node:test');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const assert = require('node:assert/strict');
const { Encoder, Frame, DisposalMethod } = require('..');
const { rng, randomBytes, decodeIndexed, rgbToRgba, reduceAlpha } = require('./support/frames');
const { colourTable, rgbaExpectation, distinctCount } = require('./support/expectations');
const { giflibMissing, giflibDump, imageMagickMissing, imageMagickRgba } = require('./support/oracles');

const noGiflib = giflibMissing();
const noImageMagick = imageMagickMissing();
// The reference photographs: GIFSMITH_IMAGES_DIR, or shared/images beside the repository.
const repository = path.resolve(__dirname, '..');
const imagesDir =
  process.env.GIFSMITH_IMAGES_DIR ||
  [path.join(repository, '..', 'shared', 'images'), path.join(repository, '..', '..', 'shared', 'images')].find((dir) =>
    fs.existsSync(path.join(dir, 'astronaut.png'))
  ) ||
  path.join(repository, '..', 'shared', 'images');
const giflibOptions = noGiflib ? { skip: `skipped: ${noGiflib}` } : {};
const imageMagickOptions = noImageMagick ? { skip: `skipped: ${noImageMagick}` } : {};

// --- frames with what must be written for them ------------------------------------------

function withFields(frame, fields = {}) {
  Object.assign(frame, fields);
  return frame;
}

// An indexed frame: written as given.
function indexedFrame(w, h, indices, palette, transparent, fields) {
  const frame = withFields(Frame.fromIndexedPixels(w, h, indices, palette, transparent), fields);
  return { frame, indices, local: palette ?? null, transparent: transparent ?? null };
}

// An RGBA frame: written with the palette and transparent index worked out independently.
function rgbaFrame(w, h, rgba, speed, fields) {
  const frame = withFields(Frame.fromRgba(w, h, rgba, speed), fields);
  const expected = rgbaExpectation(rgba, speed ?? 10);
  return { frame, indices: expected.indices, local: expected.palette, transparent: expected.transparent, rgba };
}

function rgbFrame(w, h, rgb, speed, fields) {
  const frame = withFields(Frame.fromRgb(w, h, rgb, speed), fields);
  const expected = rgbaExpectation(rgbToRgba(rgb), speed ?? 10);
  return { frame, indices: expected.indices, local: expected.palette, transparent: null, rgba: rgbToRgba(rgb) };
}

// A smooth field with noise: more than 256 colours, like a photograph.
function photoLike(w, h, seed, transparentCorner = false) {
  const next = rng(seed);
  const out = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const p = 4 * (y * w + x);
      out[p] = Math.min(255, Math.floor((x * 230) / w + next() * 25));
      out[p + 1] = Math.min(255, Math.floor((y * 230) / h + next() * 25));
      out[p + 2] = Math.floor(128 + 90 * Math.sin((x - y) / 7) + next() * 20) & 0xff;
      out[p + 3] = transparentCorner && x < w / 4 && y < h / 4 ? 0 : 255;
    }
  }
  return out;
}

// A few colours in blocks, some transparent: an exact palette with a transparent entry.
function flatGraphic(w, h, seed, colours = 12) {
  const next = rng(seed);
  const palette = Array.from({ length: colours }, (_, i) => [
    Math.floor(next() * 256), Math.floor(next() * 256), Math.floor(next() * 256), i === 3 ? 0 : 255,
  ]);
  const out = Buffer.alloc(w * h * 4);
  for (let p = 0; p < w * h; ++p) {
    const x = p % w;
    const y = Math.floor(p / w);
    out.set(palette[(Math.floor(x / 5) + 3 * Math.floor(y / 4)) % colours], 4 * p);
  }
  return out;
}

// Long runs of one index broken by noise: long strings and many table resets.
function runsAndNoise(count, seed) {
  const next = rng(seed);
  const out = Buffer.alloc(count);
  let p = 0;
  while (p < count) {
    const run = Math.floor(next() * 40);
    const value = Math.floor(next() * 256);
    for (let k = 0; k < run && p < count; ++k) out[p++] = value;
    for (let k = 0; k < 20 && p < count; ++k) out[p++] = Math.floor(next() * 256);
  }
  return out;
}

// --- checking one stream --------------------------------------------------------------

// Writes the case through the API and compares giflib's reading, and our Decoder's, with
// what each frame was meant to be.
function checkWithGiflib({ width, height, global, repeats = [], frames }) {
  const encoder = new Encoder(width, height, global);
  for (const repeat of repeats) encoder.setRepeat(repeat);
  for (const f of frames) encoder.addFrame(f.frame);
  const gif = encoder.getBuffer();
  const dump = giflibDump(gif);
  assert.equal(dump.ok, true, `giflib refused the stream: ${dump.error} ${dump.errorText}`);
  assert.equal(dump.width, width);
  assert.equal(dump.height, height);
  assert.equal(dump.backgroundColor, 0);
  assert.equal(dump.aspectByte, 0);
  const globalColours = global ? Buffer.from(global) : Buffer.alloc(0);
  assert.deepEqual(dump.globalColorMap.rgb, colourTable(globalColours), 'global colour table');
  assert.equal(dump.frames.length, frames.length);
  assert.deepEqual(dump.trailingExtensions, []);

  const ours = decodeIndexed(gif).frames;
  assert.equal(ours.length, frames.length);
  frames.forEach((f, i) => {
    const g = dump.frames[i];
    const at = `frame ${i}`;
    assert.deepEqual(
      { left: g.left, top: g.top, width: g.width, height: g.height, interlace: g.interlace },
      { left: f.frame.left, top: f.frame.top, width: f.frame.width, height: f.frame.height, interlace: false },
      `${at}: descriptor`
    );
    if (f.local === null) assert.equal(g.localColorMap, null, `${at}: no local table`);
    else assert.deepEqual(g.localColorMap.rgb, colourTable(f.local), `${at}: local colour table`);
    assert.deepEqual(
      g.gce,
      {
        disposal: f.frame.dispose,
        userInput: f.frame.needsUserInput,
        delay: f.frame.delay,
        transparent: f.transparent === null ? -1 : f.transparent,
      },
      `${at}: graphic control`
    );
    const controls = g.extensions.filter((e) => e.function === 0xf9);
    assert.equal(controls.length, 1, `${at}: one graphic control extension`);
    assert.equal(g.indices.length, f.frame.width * f.frame.height);
    assert.ok(g.indices.equals(f.indices), `${at}: giflib decodes the intended indices`);
    assert.ok(ours[i].buffer.equals(g.indices), `${at}: our decoder agrees with giflib`);
  });

  // Looping extensions come before the first frame and are attached to it by DGifSlurp.
  if (repeats.length > 0) {
    const loops = [];
    const ext = dump.frames[0].extensions;
    for (let k = 0; k < ext.length; ++k) {
      if (ext[k].function === 0xff && ext[k].data.toString('latin1') === 'NETSCAPE2.0') {
        assert.equal(ext[k + 1].function, 0, 'continuation sub-block');
        assert.equal(ext[k + 1].data.length, 3);
        assert.equal(ext[k + 1].data[0], 1);
        loops.push(ext[k + 1].data.readUInt16LE(1));
      }
    }
    assert.deepEqual(loops, repeats.filter((r) => r !== 0).map((r) => (r < 0 ? 0 : r)));
  }
  return { gif, dump };
}

// --- the table of streams ----------------------------------------------------------------

const cases = [
  {
    name: '1x1 indexed frame on a one-colour global palette',
    make: () => ({ width: 1, height: 1, global: Buffer.from([250, 20, 30]), frames: [indexedFrame(1, 1, Buffer.from([0]))] }),
  },
  {
    name: '1x1 RGBA pixel that is fully transparent',
    make: () => ({ width: 1, height: 1, frames: [rgbaFrame(1, 1, Buffer.from([9, 8, 7, 0]))] }),
  },
  {
    name: 'odd size 37x23: indexed frames with 5-colour local palettes',
    make: () => ({
      width: 37,
      height: 23,
      frames: [
        indexedFrame(37, 23, randomBytes(37 * 23, 1, 5), randomBytes(15, 2)),
        indexedFrame(37, 23, randomBytes(37 * 23, 3, 5), randomBytes(14, 4), 4, { delay: 3 }),
      ],
    }),
  },
  {
    name: 'odd size 23x37: an RGB frame placed off the origin',
    make: () => ({
      width: 23,
      height: 37,
      global: randomBytes(9, 1),
      frames: [rgbFrame(23, 37, randomBytes(23 * 37 * 3, 5).map((v) => v & 0xe0), undefined, { left: 1, top: 2 })],
    }),
  },
  { name: 'a single row of 57', make: () => ({ width: 57, height: 1, global: randomBytes(48, 2), frames: [indexedFrame(57, 1, randomBytes(57, 6, 16))] }) },
  { name: 'a single column of 57', make: () => ({ width: 1, height: 57, global: randomBytes(48, 2), frames: [indexedFrame(1, 57, randomBytes(57, 7, 16))] }) },
  {
    name: 'all 256 indices, in order and shuffled, with a full local palette',
    make: () => {
      const ordered = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
      const shuffled = Buffer.concat([ordered, randomBytes(256 * 15, 8)]);
      return {
        width: 16,
        height: 16,
        frames: [
          indexedFrame(16, 16, ordered, randomBytes(768, 9)),
          indexedFrame(16, 16, shuffled.subarray(256, 512), randomBytes(768, 10), 255),
        ],
      };
    },
  },
  {
    name: 'exact RGBA palette of 256 colours with a transparent one',
    make: () => {
      const next = rng(4);
      const colours = [];
      const seen = new Set();
      while (colours.length < 256) {
        const c = [Math.floor(next() * 256), Math.floor(next() * 256), Math.floor(next() * 256), colours.length === 100 ? 0 : 255];
        if (!seen.has(c.join())) seen.add(c.join()) && colours.push(c);
      }
      const rgba = Buffer.from(Array.from({ length: 64 * 8 }, (_, p) => colours[p < 256 ? p : Math.floor(next() * 256)]).flat());
      assert.equal(distinctCount(rgba), 256);
      return { width: 64, height: 8, frames: [rgbaFrame(64, 8, rgba)] };
    },
  },
  {
    name: 'more than 256 colours through NeuQuant, at speeds 10, 1 and 30, with transparency',
    make: () => ({
      width: 61,
      height: 47,
      frames: [
        rgbaFrame(61, 47, photoLike(61, 47, 1)),
        rgbaFrame(61, 47, photoLike(61, 47, 2, true), 1),
        rgbaFrame(61, 47, photoLike(61, 47, 3, true), 30, { dispose: DisposalMethod.Background }),
        rgbFrame(61, 47, randomBytes(61 * 47 * 3, 4), 7),
      ],
    }),
  },
  {
    name: 'transparency: indexed at 0 and 255, RGBA exact, transparent index outside the palette',
    make: () => ({
      width: 20,
      height: 10,
      global: randomBytes(30, 3),
      frames: [
        indexedFrame(20, 10, randomBytes(200, 1, 10), undefined, 0),
        indexedFrame(20, 10, randomBytes(200, 2, 4), randomBytes(768, 3), 255),
        indexedFrame(20, 10, randomBytes(200, 3, 2), randomBytes(6, 4), 77),
        rgbaFrame(20, 10, flatGraphic(20, 10, 5)),
      ],
    }),
  },
  {
    name: 'an animation: delays, disposals, user input, placement, local and global palettes, loops',
    make: () => {
      const fields = [
        { delay: 0, dispose: DisposalMethod.Any },
        { delay: 5, dispose: DisposalMethod.Keep, needsUserInput: true, left: 3, top: 1 },
        { delay: 300, dispose: DisposalMethod.Background, left: 65535, top: 65535 },
        { delay: 65535, dispose: DisposalMethod.Previous, needsUserInput: true },
        { delay: 1, dispose: DisposalMethod.Keep },
        { delay: 2, dispose: DisposalMethod.Background, top: 9 },
      ];
      return {
        width: 30,
        height: 20,
        global: randomBytes(12, 1),
        repeats: [-1, 0, 7],
        frames: [
          indexedFrame(30, 20, randomBytes(600, 1, 4), undefined, undefined, fields[0]),
          indexedFrame(30, 20, randomBytes(600, 2, 2), randomBytes(6, 2), 1, fields[1]),
          indexedFrame(30, 20, randomBytes(600, 3, 16), randomBytes(48, 3), undefined, fields[2]),
          indexedFrame(30, 20, randomBytes(600, 4, 100), randomBytes(300, 4), 50, fields[3]),
          rgbaFrame(30, 20, flatGraphic(30, 20, 6, 30), undefined, fields[4]),
          rgbaFrame(30, 20, photoLike(30, 20, 7, true), 2, fields[5]),
        ],
      };
    },
  },
  {
    name: 'large noisy frames that force many code table resets',
    make: () => ({
      width: 512,
      height: 512,
      global: randomBytes(768, 5),
      frames: [
        indexedFrame(512, 512, randomBytes(512 * 512, 11)),
        indexedFrame(512, 512, randomBytes(512 * 512, 12, 4)),
        indexedFrame(512, 512, randomBytes(512 * 512, 13, 23)),
        indexedFrame(512, 512, runsAndNoise(512 * 512, 14)),
        rgbaFrame(512, 512, photoLike(512, 512, 15)),
      ],
    }),
  },
  {
    name: 'a long run of one index: strings thousands of pixels long, then a reset',
    make: () => ({ width: 3000, height: 3000, global: randomBytes(6, 1), frames: [indexedFrame(3000, 3000, Buffer.alloc(9e6))] }),
  },
];

describe('giflib reads what we meant to write', () => {
  for (const { name, make } of cases) {
    test(name, giflibOptions, () => {
      checkWithGiflib(make());
    });
  }

  test('many small random sizes and index ranges', giflibOptions, () => {
    const next = rng(77);
    for (let k = 0; k < 60; ++k) {
      const w = 1 + Math.floor(next() * 40);
      const h = 1 + Math.floor(next() * 40);
      const below = [2, 3, 4, 5, 8, 9, 16, 17, 31, 64, 65, 128, 129, 256][k % 14];
      const frames =
        k % 3 === 2
          ? [rgbaFrame(w, h, randomBytes(w * h * 4, k).map((v, i) => (i % 4 === 3 ? (v < 20 ? 0 : 255) : v & 0xc0)))]
          : [indexedFrame(w, h, randomBytes(w * h, k, below), randomBytes(3 * below, k))];
      checkWithGiflib({ width: w, height: h, frames });
    }
  });

  test('a zero-sized frame: written, read by our Decoder, refused by giflib at its descriptor', giflibOptions, () => {
    for (const frame of [Frame.fromRgba(0, 0, Buffer.alloc(0)), Frame.fromIndexedPixels(0, 0, Buffer.alloc(0), Buffer.from([1, 2, 3]))]) {
      const encoder = new Encoder(0, 0);
      encoder.addFrame(frame);
      const gif = encoder.getBuffer();
      const ours = decodeIndexed(gif).frames;
      assert.equal(ours.length, 1);
      assert.equal(ours[0].width, 0);
      assert.equal(ours[0].buffer.length, 0);
      // DGifSlurp reads the descriptor, then refuses an image without pixels (it returns
      // GIF_ERROR without setting an error code of its own).
      const dump = giflibDump(gif);
      assert.equal(dump.opened, true);
      assert.equal(dump.ok, false);
      assert.equal(dump.error, 0);
      assert.equal(dump.width, 0);
      assert.equal(dump.height, 0);
      assert.equal(dump.frames.length, 1);
      assert.equal(dump.frames[0].width, 0);
      assert.equal(dump.frames[0].height, 0);
      assert.equal(dump.frames[0].indices, null);
      assert.notEqual(dump.frames[0].localColorMap, null);
    }
  });
});

// --- ImageMagick renders the colours ------------------------------------------------------

function psnr(a, b) {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < a.length; i += 4) {
    for (let c = 0; c < 3; ++c) sum += (a[i + c] - b[i + c]) ** 2;
    n += 3;
  }
  return 10 * Math.log10((255 * 255) / (sum / n));
}

describe('ImageMagick renders the intended colours', () => {
  test('an exact-palette RGBA frame comes back with its own colours and its transparent pixels', imageMagickOptions, () => {
    const rgba = flatGraphic(37, 23, 3, 40);
    for (let p = 0; p < 37 * 23; p += 7) rgba[4 * p + 3] = 128; // half alpha counts as opaque
    const encoder = new Encoder(37, 23);
    encoder.addFrame(Frame.fromRgba(37, 23, rgba));
    const out = imageMagickRgba(encoder.getBuffer()).rgba;
    assert.equal(out.length, rgba.length);
    const reduced = reduceAlpha(rgba);
    for (let p = 0; p < 37 * 23; ++p) {
      const at = 4 * p;
      assert.equal(out[at + 3], reduced[at + 3], `alpha of pixel ${p}`);
      if (reduced[at + 3] === 255) assert.deepEqual(out.subarray(at, at + 3), reduced.subarray(at, at + 3), `colour of pixel ${p}`);
    }
  });

  test('a quantised frame renders as its palette entries', imageMagickOptions, () => {
    const rgba = photoLike(128, 96, 5);
    const encoder = new Encoder(128, 96);
    encoder.addFrame(Frame.fromRgba(128, 96, rgba));
    const gif = encoder.getBuffer();
    const out = imageMagickRgba(gif).rgba;
    const decoded = decodeIndexed(gif).frames[0];
    for (let p = 0; p < 128 * 96; ++p) {
      const i = decoded.buffer[p];
      assert.deepEqual([...out.subarray(4 * p, 4 * p + 4)], [...decoded.palette.subarray(3 * i, 3 * i + 3), 255]);
    }
  });

  // PSNR of a plain four-channel NeuQuant at sample factor 10 on these photographs (see the
  // README beside them): the encoder must do at least as well, end to end.
  const photographs = [['astronaut', 36.1], ['coffee', 38.7], ['chelsea', 38.6]];
  for (const [name, floor] of photographs) {
    const file = path.join(imagesDir, `${name}.png`);
    const options = noImageMagick ? imageMagickOptions : fs.existsSync(file) ? {} : { skip: `skipped: ${file} is missing` };
    test(`the photograph ${name}, written at the default speed, keeps at least ${floor} dB`, options, () => {
      const size = spawnSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).stdout.split(' ').map(Number);
      const rgba = spawnSync('convert', [file, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 30 }).stdout;
      assert.equal(rgba.length, size[0] * size[1] * 4);
      const encoder = new Encoder(size[0], size[1]);
      encoder.addFrame(Frame.fromRgba(size[0], size[1], rgba));
      const out = imageMagickRgba(encoder.getBuffer()).rgba;
      assert.equal(out.length, rgba.length);
      const quality = psnr(out, rgba);
      assert.ok(quality >= floor, `PSNR ${quality.toFixed(2)} dB`);
    });
  }

  test('a coalesced animation shows frames kept under the transparent pixels of the next', imageMagickOptions, () => {
    const w = 24;
    const h = 16;
    const base = randomBytes(w * h * 4, 1).map((v, i) => (i % 4 === 3 ? 255 : v & 0xc0)); // at most 64 colours
    const overlay = flatGraphic(w, h, 2, 7); // colour 3 of it is transparent
    const encoder = new Encoder(w, h);
    encoder.setRepeat(-1);
    encoder.addFrame(withFields(Frame.fromRgba(w, h, base), { dispose: DisposalMethod.Keep }));
    encoder.addFrame(withFields(Frame.fromRgba(w, h, overlay), { dispose: DisposalMethod.Keep, delay: 20 }));
    const out = imageMagickRgba(encoder.getBuffer(), ['-coalesce']).rgba;
    assert.equal(out.length, 2 * w * h * 4);
    assert.deepEqual(out.subarray(0, w * h * 4), base);
    const second = out.subarray(w * h * 4);
    let seenThrough = 0;
    for (let p = 0; p < w * h; ++p) {
      const at = 4 * p;
      const expected = overlay[at + 3] === 0 ? base.subarray(at, at + 4) : Buffer.from([...overlay.subarray(at, at + 3), 255]);
      if (overlay[at + 3] === 0) ++seenThrough;
      assert.deepEqual(second.subarray(at, at + 4), expected, `pixel ${p} of the second frame`);
    }
    assert.ok(seenThrough > 0);
  });

  test('ImageMagick refuses a zero-sized frame too', imageMagickOptions, () => {
    const encoder = new Encoder(0, 0);
    encoder.addFrame(Frame.fromRgba(0, 0, Buffer.alloc(0)));
    assert.throws(() => imageMagickRgba(encoder.getBuffer()), /zero image size/);
  });
});

test('a quantised RGBA frame is transparent exactly where its alpha is 0 (giflib and ImageMagick)', { skip: noGiflib || noImageMagick ? `skipped: ${noGiflib || noImageMagick}` : false }, () => {
  // 2048 pixels of distinct colours, so the frame is quantised; the alpha-0 pixels are one
  // pixel whose colour lies among the opaque ones, or half of all pixels in colours of their own.
  const w = 64, h = 32;
  const base = Buffer.alloc(w * h * 4);
  for (let i = 0; i < w * h; i++) base.set([(i * 5) & 255, (i >> 3) & 255, (i * 11) & 255, 255], 4 * i);
  const rows = [
    ['one transparent pixel', (i) => i === 700],
    ['every other pixel transparent', (i) => i % 2 === 1],
  ];
  for (const [name, isClear] of rows) {
    const rgba = Buffer.from(base);
    for (let i = 0; i < w * h; i++) if (isClear(i)) rgba[4 * i + 3] = 0;
    const encoder = new Encoder(w, h);
    encoder.addFrame(Frame.fromRgba(w, h, rgba));
    const gif = encoder.getBuffer();
    const [frame] = giflibDump(gif).frames;
    assert.ok(frame.gce && frame.gce.transparent >= 0, `${name}: a transparent index is written`);
    const magick = imageMagickRgba(gif).rgba;
    const wrong = { giflib: [], imageMagick: [] };
    for (let i = 0; i < w * h; i++) {
      if ((frame.indices[i] === frame.gce.transparent) !== isClear(i)) wrong.giflib.push(i);
      if ((magick[4 * i + 3] === 0) !== isClear(i)) wrong.imageMagick.push(i);
    }
    assert.deepEqual(wrong, { giflib: [], imageMagick: [] }, `${name}: pixels whose transparency is wrong`);
  }
});
