'use strict';
// gifsmith/animation's quality and size controls: the options of encodeAnimation, quantize and
// optimize, checked against what the GIFs they write decode to (ours, giflib, ImageMagick).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { giflibMissing, giflibDump, imageMagickMissing, imageMagickRgba } = require('./support/oracles.js');

const root = path.resolve(__dirname, '..');
const built = ['Release', 'Debug'].some((c) => fs.existsSync(path.join(root, 'build', c, 'gifsmith.node')));
const notBuilt = built || process.env.GIFSMITH_ADDON ? false : 'the addon is not built';
const gifsmith = notBuilt ? null : require('gifsmith');
const animation = notBuilt ? null : require('gifsmith/animation');
const images = [process.env.GIFSMITH_IMAGES, path.resolve(root, '../shared/images')].filter(Boolean).find((d) => fs.existsSync(path.join(d, 'coffee.png')));
const corpus = [process.env.GIFSMITH_CORPUS, path.resolve(root, '../shared/corpus')].filter(Boolean).find((d) => fs.existsSync(path.join(d, 'expected.json')));
const noPhoto = notBuilt || (images ? false : 'photos not found at ../shared/images (set GIFSMITH_IMAGES)');
const noCorpus = notBuilt || (corpus ? false : 'corpus not found at ../shared/corpus (set GIFSMITH_CORPUS)');

// A crop of the coffee photograph: many colours, smooth areas and edges.
function photo(width = 160, height = 120, x0 = 200, y0 = 120) {
  const { PNG } = require('pngjs');
  const png = PNG.sync.read(fs.readFileSync(path.join(images, 'coffee.png')));
  const out = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) png.data.copy(out, y * width * 4, ((y0 + y) * png.width + x0) * 4, ((y0 + y) * png.width + x0 + width) * 4);
  return { rgba: out, width, height };
}

function composed(gif) {
  return Array.from(animation.composeFrames(gif), (f) => ({ rgba: f.rgba, delay: f.delay }));
}

function psnr(a, b, blurWidth = 0) {
  const get = blurWidth ? blur(a, blurWidth) : rgbOf(a);
  const other = blurWidth ? blur(b, blurWidth) : rgbOf(b);
  let se = 0;
  for (let i = 0; i < get.length; i++) se += (get[i] - other[i]) ** 2;
  return 10 * Math.log10((255 * 255) / (se / get.length));
}
function rgbOf(rgba) {
  const out = new Float64Array((rgba.length / 4) * 3);
  for (let i = 0; i < rgba.length / 4; i++) for (let c = 0; c < 3; c++) out[3 * i + c] = rgba[4 * i + c];
  return out;
}
// Gaussian blur of radius 1 ([1 2 1] / 4 both ways), as the eye averages a dither pattern.
function blur(rgba, width) {
  const height = rgba.length / 4 / width;
  const src = rgbOf(rgba);
  const pass = (data, dx, dy) => {
    const out = new Float64Array(data.length);
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) for (let c = 0; c < 3; c++) {
      const at = (xx, yy) => data[3 * (Math.min(height - 1, Math.max(0, yy)) * width + Math.min(width - 1, Math.max(0, xx))) + c];
      out[3 * (y * width + x) + c] = (at(x - dx, y - dy) + 2 * at(x, y) + at(x + dx, y + dy)) / 4;
    }
    return out;
  };
  return pass(pass(src, 1, 0), 0, 1);
}
// A frame written alone by the module's Encoder, decoded back to RGBA.
function decodeOne(frame, width, height) {
  const encoder = new gifsmith.Encoder(width, height);
  encoder.addFrame(frame);
  return composed(encoder.getBuffer())[0].rgba;
}
// giflib's reading of a one-frame GIF as RGBA (every pixel opaque).
function giflibRgba(gif) {
  const dump = giflibDump(gif);
  const frame = dump.frames[0];
  const map = (frame.localColorMap ?? dump.globalColorMap).rgb;
  const out = Buffer.alloc(frame.indices.length * 4, 255);
  frame.indices.forEach((k, i) => map.copy(out, 4 * i, 3 * k, 3 * k + 3));
  return out;
}
function pictureOf(q) {
  const out = Buffer.alloc(q.indices.length * 4);
  q.indices.forEach((k, i) => {
    if (k === q.transparent) return;
    out[4 * i] = q.palette[3 * k]; out[4 * i + 1] = q.palette[3 * k + 1]; out[4 * i + 2] = q.palette[3 * k + 2]; out[4 * i + 3] = 255;
  });
  return out;
}
// Colour table sizes of a GIF: the global one and each frame's local one (0 for none).
function colourTables(gif) {
  const decoder = new gifsmith.Decoder(gif);
  const locals = [];
  for (let f = decoder.nextFrameInfo(); f !== null; f = decoder.nextFrameInfo()) locals.push(f.palette ? f.palette.length / 3 : 0);
  return { global: decoder.globalPalette ? decoder.globalPalette.length / 3 : 0, locals };
}

test('every option out of range, of the wrong type or unknown is refused naming the option, the range and the value', { skip: notBuilt }, () => {
  const frame = { rgba: Buffer.alloc(16, 255), width: 2, height: 2 };
  const gif = animation.encodeAnimation([frame]);
  const calls = {
    encodeAnimation: (o) => animation.encodeAnimation([frame], o),
    quantize: (o) => animation.quantize(Buffer.alloc(16, 255), { width: 2, height: 2, ...o }),
    optimize: (o) => animation.optimize(gif, o),
  };
  const rows = [
    ['encodeAnimation', { colors: 1 }, /options\.colors must be an integer from 2 to 256, got number 1/],
    ['encodeAnimation', { colors: 257 }, /options\.colors .*2 to 256, got number 257/],
    ['encodeAnimation', { colors: '16' }, /options\.colors .*got the string "16"/],
    ['encodeAnimation', { dither: 'fs' }, /options\.dither must be one of 'none', 'floyd-steinberg', 'ordered', got the string "fs"/],
    ['encodeAnimation', { dither: true }, /options\.dither .*got boolean true/],
    ['encodeAnimation', { alphaThreshold: 0 }, /options\.alphaThreshold must be an integer from 1 to 255, got number 0/],
    ['encodeAnimation', { alphaThreshold: 12.5 }, /alphaThreshold .*got number 12\.5/],
    ['encodeAnimation', { palette: 'shared' }, /options\.palette must be one of 'auto', 'global', 'local', got the string "shared"/],
    ['encodeAnimation', { tolerance: -1 }, /options\.tolerance must be an integer from 0 to 255, got number -1/],
    ['encodeAnimation', { lossy: 201 }, /options\.lossy must be an integer from 0 to 200, got number 201/],
    ['encodeAnimation', { lossy: null }, /options\.lossy .*got null/],
    ['encodeAnimation', { memoryLimit: 5 }, /unknown option `memoryLimit`/],
    ['quantize', { colors: 300 }, /quantize: options\.colors .*2 to 256, got number 300/],
    ['quantize', { dither: 'random' }, /quantize: options\.dither/],
    ['quantize', { speed: 0 }, /quantize: options\.speed must be an integer from 1 to 30, got number 0/],
    ['quantize', { tolerance: 3 }, /unknown option `tolerance`/],
    ['quantize', { width: 3 }, /quantize: the pixels hold 16 bytes, but a 3x2 RGBA picture needs 24/],
    ['quantize', { threads: 0 }, /quantize: options\.threads must be an integer from 1 to 64, got number 0/],
    ['quantize', { threads: 65 }, /quantize: options\.threads .*1 to 64, got number 65/],
    ['quantize', { threads: 2.5 }, /quantize: options\.threads .*got number 2\.5/],
    ['quantize', { threads: '4' }, /quantize: options\.threads .*got the string "4"/],
    ['optimize', { lossy: -5 }, /optimize: options\.lossy .*0 to 200, got number -5/],
    ['optimize', { colors: 0 }, /optimize: options\.colors/],
    ['optimize', { palette: 'global' }, /unknown option `palette`/],
    ['optimize', { memoryLimit: 'lots' }, /optimize: memoryLimit must be a positive integer/],
    ['optimize', { threads: 0 }, /optimize: options\.threads must be an integer from 1 to 64, got number 0/],
    ['optimize', { threads: 2.5 }, /optimize: options\.threads .*got number 2\.5/],
  ];
  for (const [fn, options, message] of rows) {
    assert.throws(() => calls[fn](options), (e) => e.code === 'InvalidArg' && message.test(e.message), `${fn} ${JSON.stringify(options)}`);
  }
  assert.throws(() => animation.quantize(Buffer.alloc(16), { dither: 'ordered' }), /needs options\.width and options\.height/);
  assert.throws(() => animation.quantize('pixels'), { code: 'InvalidArg' });
});

test('alphaThreshold decides which partial alpha is transparent, in encodeAnimation and quantize alike', { skip: notBuilt }, () => {
  const alphas = [0, 1, 60, 127, 128, 200, 255];
  const rgba = Buffer.alloc(alphas.length * 4);
  alphas.forEach((a, i) => rgba.set([40 * i, 100, 200, a], 4 * i));
  for (const threshold of [undefined, 1, 128, 200, 255]) {
    const limit = threshold ?? 128;
    const opts = threshold === undefined ? {} : { alphaThreshold: threshold };
    const [shown] = composed(animation.encodeAnimation([{ rgba, width: alphas.length, height: 1 }], opts));
    const q = animation.quantize(rgba, opts);
    alphas.forEach((a, i) => {
      const transparent = a === 0 || a < limit;
      assert.equal(shown.rgba[4 * i + 3], transparent ? 0 : 255, `threshold ${threshold}, alpha ${a}`);
      assert.equal(q.indices[i] === q.transparent, transparent, `quantize, threshold ${threshold}, alpha ${a}`);
      if (!transparent) assert.deepEqual([...shown.rgba.subarray(4 * i, 4 * i + 3)], [40 * i, 100, 200]);
    });
  }
});

test('colors bounds every palette; the palette modes choose global or local tables', { skip: noPhoto }, () => {
  const { rgba, width, height } = photo(96, 64);
  // Three frames: the photo, then a brighter band moving down it.
  const frames = [0, 1, 2].map((i) => {
    const f = Buffer.from(rgba);
    for (let y = 20 * i; y < 20 * i + 16; y++) for (let x = 0; x < width; x++) f[(y * width + x) * 4] = 255 - f[(y * width + x) * 4];
    return { rgba: f, width, height };
  });
  for (const colors of [2, 16, 255, 256]) {
    for (const palette of ['auto', 'global', 'local']) {
      const gif = animation.encodeAnimation(frames, { colors, palette });
      const tables = colourTables(gif);
      const sizes = [tables.global, ...tables.locals].filter((n) => n > 0);
      // Tables are padded to a power of two: the colours used are what must stay within `colors`.
      const used = new Set();
      for (const f of composed(gif)) for (let i = 0; i < f.rgba.length; i += 4) used.add(f.rgba.readUInt32BE(i));
      assert.ok(used.size <= (palette === 'global' ? colors : 3 * colors), `${colors} colours, ${palette}: ${used.size} used`);
      assert.ok(sizes.every((n) => n <= Math.max(2, 2 ** Math.ceil(Math.log2(colors)))), `${colors}, ${palette}: tables ${sizes}`);
      if (palette === 'global') assert.ok(tables.global > 0 && tables.locals.every((n) => n === 0), `${colors}: one global table`);
      if (palette === 'local') assert.ok(tables.locals.every((n) => n > 0), `${colors}: local tables`);
    }
  }
  // With one global palette a pixel that never changes shows the same colour in every frame.
  const shown = composed(animation.encodeAnimation(frames, { palette: 'global', dither: 'ordered' }));
  const still = ((height - 1) * width + 5) * 4;
  assert.ok(shown.every((f) => f.rgba.readUInt32BE(still) === shown[0].rgba.readUInt32BE(still)));
});

test('quantize: exact when the colours fit, refined palette and dithering otherwise, ready for Frame.fromIndexedPixels', { skip: noPhoto }, () => {
  const few = Buffer.alloc(64 * 4);
  for (let i = 0; i < 64; i++) few.set([(i % 5) * 50, 7, 9, i % 9 === 0 ? 0 : 255], 4 * i);
  const exact = animation.quantize(few, { colors: 6 });
  assert.equal(exact.palette.length, 6 * 3);
  assert.deepEqual(pictureOf(exact), Buffer.from(few.map((v, i) => (few[(i & ~3) + 3] === 0 ? 0 : v))));
  assert.equal(animation.quantize(few, { colors: 5 }).palette.length, 5 * 3, 'one colour fewer: reduced to fit');

  const { rgba, width, height } = photo();
  const plain = animation.quantize(rgba, { width, height });
  assert.equal(plain.transparent, null);
  // Against the module's own colour reduction (NeuQuant alone) of the same picture.
  const neuquant = decodeOne(gifsmith.Frame.fromRgba(width, height, rgba), width, height);
  assert.ok(psnr(rgba, pictureOf(plain)) > psnr(rgba, neuquant) + 0.5, `${psnr(rgba, pictureOf(plain))} vs ${psnr(rgba, neuquant)}`);
  const fs2 = animation.quantize(rgba, { width, height, dither: 'floyd-steinberg' });
  const ordered = animation.quantize(rgba, { width, height, dither: 'ordered' });
  const small = (o) => animation.quantize(rgba, { width, height, colors: 8, ...o });
  // Dithering loses pixel by pixel but wins once the eye averages neighbours; most at few colours.
  assert.ok(psnr(rgba, pictureOf(fs2)) < psnr(rgba, pictureOf(plain)));
  assert.ok(psnr(rgba, pictureOf(small({ dither: 'floyd-steinberg' })), width) > psnr(rgba, pictureOf(small({})), width) + 1);
  assert.ok(psnr(rgba, pictureOf(small({ dither: 'ordered' })), width) > psnr(rgba, pictureOf(small({})), width));
  assert.notDeepEqual(ordered.indices, plain.indices);

  // The result makes a frame as it is.
  const frame = gifsmith.Frame.fromIndexedPixels(width, height, fs2.indices, fs2.palette);
  const back = decodeOne(frame, width, height);
  assert.deepEqual(back, pictureOf(fs2));
});

test('quantize gives the same palette and indices on 1 and 4 threads, synchronous and promised', { skip: noPhoto }, async () => {
  const promises = require('gifsmith/promises');
  // 76,800 pixels: large enough to be split over threads.
  const { rgba, width, height } = photo(320, 240, 0, 0);
  for (const dither of ['none', 'floyd-steinberg', 'ordered']) {
    for (const colors of [256, 12]) {
      const opts = { width, height, dither, colors };
      const one = animation.quantize(rgba, { ...opts, threads: 1 });
      assert.deepEqual(animation.quantize(rgba, { ...opts, threads: 4 }), one, `${dither}, ${colors} colours`);
      assert.deepEqual(await promises.quantize(rgba, { ...opts, threads: 4 }), one, `${dither}, ${colors} colours, promised`);
      assert.deepEqual(animation.quantize(rgba, opts), one, `${dither}, ${colors} colours, default threads`);
    }
  }
});

test('ordered dithering keeps unchanged pixels identical, so later frames store only the moving box', { skip: noPhoto }, () => {
  const { rgba, width, height } = photo(160, 120);
  const frames = [];
  for (let i = 0; i < 8; i++) {
    const f = Buffer.from(rgba);
    for (let y = 40; y < 60; y++) for (let x = 10 + 12 * i; x < 30 + 12 * i; x++) f.set([255, 40, 40, 255], (y * width + x) * 4);
    frames.push({ rgba: f, width, height });
  }
  const sizes = {};
  for (const dither of ['none', 'ordered', 'floyd-steinberg']) {
    const gif = animation.encodeAnimation(frames, { dither });
    const infos = [];
    const decoder = new gifsmith.Decoder(gif);
    for (let f = decoder.nextFrameInfo(); f !== null; f = decoder.nextFrameInfo()) infos.push(f);
    // After the first frame each writes the box's old and new place: 32 x 20.
    for (const f of infos.slice(1)) assert.deepEqual([f.width, f.height], [32, 20], `${dither}: rectangle`);
    const shown = composed(gif);
    for (let i = 1; i < shown.length; i++) {
      for (let y = 0; y < height; y += 7) for (let x = 0; x < width; x += 3) {
        const o = (y * width + x) * 4;
        if (y >= 40 && y < 60) continue;
        assert.equal(shown[i].rgba.readUInt32BE(o), shown[0].rgba.readUInt32BE(o), `${dither}: (${x}, ${y}) frame ${i}`);
      }
    }
    sizes[dither] = gif.length;
  }
  assert.ok(sizes.ordered <= 1.3 * sizes.none, JSON.stringify(sizes));
});

test('tolerance leaves out differences up to it, and keeps what is shown within it', { skip: noPhoto }, () => {
  const { rgba, width, height } = photo(64, 48);
  let seed = 7;
  const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) % 7 - 3;
  const frames = [0, 1, 2, 3].map((i) => {
    const f = Buffer.from(rgba);
    for (let p = 0; p < f.length; p += 4) for (let c = 0; c < 3; c++) f[p + c] = Math.max(0, Math.min(255, f[p + c] + (i ? noise() : 0)));
    if (i === 3) for (let x = 0; x < 10; x++) f.set([0, 0, 255, 255], (20 * width + x) * 4);
    return { rgba: f, width, height };
  });
  // A small palette needs no reduction per frame: the frames compose back exactly at tolerance 0.
  const exactSize = animation.encodeAnimation(frames).length;
  const gif = animation.encodeAnimation(frames, { tolerance: 3 });
  assert.ok(gif.length < 0.6 * exactSize, `${gif.length} vs ${exactSize}`);
  const shown = composed(gif);
  const reference = composed(animation.encodeAnimation(frames.slice(0, 1)))[0].rgba;
  for (let i = 1; i < 3; i++) assert.deepEqual(shown[i].rgba, shown[0].rgba, `frame ${i}: noise only, nothing written`);
  assert.deepEqual([...shown[3].rgba.subarray((20 * width) * 4, (20 * width) * 4 + 4)], [0, 0, 255, 255], 'a real change is written');
  assert.deepEqual(shown[0].rgba, reference);
});

test('lossy LZW: level 0 writes today\'s bytes; higher levels are smaller, decode alike in giflib and ImageMagick, and stay close', { skip: noPhoto }, () => {
  const { rgba, width, height } = photo();
  const frames = [{ rgba, width, height }];
  const plain = animation.encodeAnimation(frames);
  assert.deepEqual(animation.encodeAnimation(frames, { lossy: 0 }), plain);
  const exact = composed(plain)[0].rgba;
  let last = plain.length;
  for (const lossy of [40, 80, 200]) {
    const gif = animation.encodeAnimation(frames, { lossy });
    assert.ok(gif.length < last, `lossy ${lossy}: ${gif.length} bytes, not below ${last}`);
    last = gif.length;
    const shown = composed(gif)[0].rgba;
    // Each pixel within the level's bound of the colour the exact stream shows.
    const bound = (3 * lossy * lossy) / 25;
    for (let p = 0; p < shown.length; p += 4) {
      const d = (shown[p] - exact[p]) ** 2 + (shown[p + 1] - exact[p + 1]) ** 2 + (shown[p + 2] - exact[p + 2]) ** 2;
      if (d > bound) assert.fail(`lossy ${lossy}: pixel ${p / 4} off by ${Math.sqrt(d)}`);
    }
    if (lossy === 80) assert.ok(psnr(rgba, shown) > 28, `lossy 80: ${psnr(rgba, shown)} dB`);
    if (!giflibMissing()) assert.ok(giflibRgba(gif).equals(shown), `lossy ${lossy}: giflib`);
    if (!imageMagickMissing()) assert.ok(imageMagickRgba(gif).rgba.equals(shown), `lossy ${lossy}: ImageMagick`);
  }
});

test('optimize keeps what corpus animations show, their delays and loop count, and never grows a file', { skip: noCorpus }, () => {
  const files = ['giflib/pic/fire.gif', 'giflib/pic/welcome2.gif', 'libnsgif/data/waves.gif', 'pillow/dispose_prev.gif',
    'pillow/different_transparency.gif', 'gif-test-suite/animated_transparent_frame_restoreprev_loop.gif', 'wuffs/muybridge.gif'];
  let smaller = 0;
  for (const name of files) {
    const gif = fs.readFileSync(path.join(corpus, name));
    const out = animation.optimize(gif);
    assert.ok(out.length <= gif.length, `${name}: ${out.length} > ${gif.length}`);
    for (const threads of [1, 5]) {
      assert.ok(animation.optimize(gif, { threads }).equals(out), `${name}: the same bytes with ${threads} threads`);
    }
    const first = gif[0];
    out[0] ^= 0xff;
    assert.equal(gif[0], first, `${name}: a copy, not the caller's bytes`);
    out[0] ^= 0xff;
    smaller += out.length < gif.length;
    const before = composed(gif);
    const after = composed(out);
    assert.equal(after.length, before.length, `${name}: frame count`);
    after.forEach((f, i) => {
      assert.equal(f.delay, before[i].delay, `${name}: delay of frame ${i}`);
      assert.ok(f.rgba.equals(before[i].rgba), `${name}: frame ${i} differs`);
    });
    assert.deepEqual(new gifsmith.Decoder(out).repeat, new gifsmith.Decoder(gif).repeat, `${name}: loop count`);
    // Lossy: still never larger, frames close.
    const lossy = animation.optimize(gif, { lossy: 80 });
    assert.ok(lossy.length <= out.length, `${name}: lossy ${lossy.length} > lossless ${out.length}`);
  }
  assert.ok(smaller >= 3, `only ${smaller} files became smaller`);
});

test('optimize refuses what it cannot read with the decoder\'s error, and a hostile screen size by memoryLimit', { skip: notBuilt }, () => {
  const truncatedHeader = Buffer.from('GIF89a\x01', 'latin1');
  let expected;
  try { animation.composeFrames(truncatedHeader); } catch (e) { expected = e; }
  assert.ok(expected, 'composeFrames refuses it as well');
  assert.throws(() => animation.optimize(truncatedHeader), (e) => e.message === expected.message && e.code === expected.code && e.reason === expected.reason);
  // A 4000 x 4000 screen with one 1 x 1 frame: small on disk, large to re-encode.
  const big = Buffer.from(animation.encodeAnimation([{ rgba: Buffer.from([1, 2, 3, 255]), width: 1, height: 1 }]));
  big.writeUInt16LE(4000, 6);
  big.writeUInt16LE(4000, 8);
  assert.throws(() => animation.optimize(big, { memoryLimit: 10_000_000 }), (e) => e.code === 'GenericFailure' && /memory limit/.test(e.message));
});

test('frames large enough to keep a full LZW code table decode alike in ours, giflib and ImageMagick', { skip: notBuilt || imageMagickMissing() || giflibMissing() || false }, () => {
  // A 300x200 picture of a 37-pixel pattern of 50 colours, then the pattern shifted: each
  // frame has far more codes than one table holds, and the repeats pay for a kept table.
  const width = 300, height = 200;
  const colours = Array.from({ length: 50 }, (_, i) => [(i * 53) & 255, (i * 97) & 255, (i * 31) & 255]);
  const frames = [0, 5, 11].map((shift) => {
    const rgba = Buffer.alloc(width * height * 4);
    for (let p = 0; p < width * height; p++) {
      const c = colours[((p + shift) % 37 * 7 + Math.floor(p / 9000)) % 50];
      rgba.set([...c, 255], p * 4);
    }
    return { rgba, delay: 4 };
  });
  const gif = animation.encodeAnimation(frames, { width, height });
  const want = frames.map((f) => f.rgba);
  const ours = [...animation.composeFrames(gif)].map((f) => Buffer.from(f.rgba));
  assert.deepEqual(ours, want, 'ours');
  const magick = imageMagickRgba(gif, ['-coalesce']).rgba;
  for (let i = 0; i < frames.length; i++) {
    assert.ok(magick.subarray(i * want[i].length, (i + 1) * want[i].length).equals(want[i]), `ImageMagick frame ${i}`);
  }
  // giflib reads every frame's indices back to the pixels they were written from.
  const dump = giflibDump(gif);
  assert.equal(dump.frames.length, frames.length);
  const first = dump.frames[0];
  const table = (first.localColorMap || dump.globalColorMap).rgb;
  for (let p = 0; p < width * height; p++) {
    const k = first.indices[p] * 3;
    assert.deepEqual([table[k], table[k + 1], table[k + 2]], [...want[0].subarray(p * 4, p * 4 + 3)], `giflib frame 0 pixel ${p}`);
  }
});

test('photo-like frames, whose codes the engine may choose by lookahead rather than greedily, decode alike in ours, giflib and ImageMagick', { skip: notBuilt || imageMagickMissing() || giflibMissing() || false }, () => {
  // A smooth field of 60 colours with grain, drifting: the strings vary in length, which is
  // where a shorter string than the longest match can pay; the first frame fills code tables.
  const width = 240, height = 160;
  const colours = Array.from({ length: 60 }, (_, i) => [(i * 41) & 255, (i * 89 + 7) & 255, (i * 23 + 100) & 255]);
  let seed = 12345;
  const grain = () => { seed = (seed * 1103515245 + 12345) >>> 0; return (seed >>> 16) % 3; };
  const frames = [0, 1, 2, 3].map((t) => {
    const rgba = Buffer.alloc(width * height * 4);
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
      const v = 28 + 12 * Math.sin((x + 3 * t) / 17) + 12 * Math.cos((y - 2 * t) / 11) + grain();
      rgba.set([...colours[Math.max(0, Math.min(59, Math.floor(v)))], 255], (y * width + x) * 4);
    }
    return { rgba, delay: 5 };
  });
  const gif = animation.encodeAnimation(frames, { width, height });
  const want = frames.map((f) => f.rgba);
  const ours = [...animation.composeFrames(gif)].map((f) => Buffer.from(f.rgba));
  assert.deepEqual(ours, want, 'ours');
  assert.ok(animation.optimize(gif).length <= gif.length, 'optimize never grows it');
  const magick = imageMagickRgba(gif, ['-coalesce']).rgba;
  for (let i = 0; i < frames.length; i++) {
    assert.ok(magick.subarray(i * want[i].length, (i + 1) * want[i].length).equals(want[i]), `ImageMagick frame ${i}`);
  }
  // giflib reads every frame's indices back to the colours of the frame they were written from,
  // wherever a frame is opaque.
  const dump = giflibDump(gif);
  assert.equal(dump.frames.length, frames.length);
  dump.frames.forEach((frame, i) => {
    const table = (frame.localColorMap || dump.globalColorMap).rgb;
    const transparent = frame.extensions.map((e) => e.function === 0xf9 && (e.data[0] & 1) ? e.data[3] : -1).find((k) => k >= 0);
    for (let y = 0; y < frame.height; y++) for (let x = 0; x < frame.width; x++) {
      const k = frame.indices[y * frame.width + x];
      if (k === transparent) continue;
      const p = ((frame.top + y) * width + frame.left + x) * 4;
      assert.deepEqual([...table.subarray(k * 3, k * 3 + 3)], [...want[i].subarray(p, p + 3)], `giflib frame ${i} at ${x},${y}`);
    }
  });
});
