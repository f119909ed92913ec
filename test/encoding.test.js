'use strict';
// How a Frame becomes the palette-indexed image that is written, seen in the GIFs the
// encoder produces: the exact sorted palette for up to 256 colours, NeuQuant beyond that,
// which transparent index is written for each pixel format, what a frame palette replaces,
// which fields are carried over, and that encoding leaves the frame as it was.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { Encoder, Frame, DisposalMethod } = require('..');
const { parseGif } = require('./support/gif_blocks');
const { rng, randomBytes, decodeIndexed, snapshot, rgbToRgba } = require('./support/frames');
const { exactExpectation, quantisedExpectation, colourTable: table } = require('./support/expectations');

const hex = (text) => Buffer.from(text.replace(/\s+/g, ''), 'hex');

// Writes one frame on an encoder of its size and reads it back twice: the blocks as written
// and the frame as the module's Decoder gives it (palette indices, local palette,
// transparent index).
function encodeOne(frame, globalPalette) {
  const encoder = new Encoder(frame.width, frame.height, globalPalette);
  encoder.addFrame(frame);
  const gif = encoder.getBuffer();
  const written = parseGif(gif).frames[0];
  const decoded = decodeIndexed(gif).frames[0];
  return { gif, gce: written.gce, image: written.image, decoded };
}

// The written frame's own transparency, checked in the graphic control extension and in
// what the Decoder reads: null when none.
function transparentOf(result) {
  const { gce, decoded } = result;
  assert.equal(decoded.transparent, gce.hasTransparent ? gce.transparent : null);
  if (!gce.hasTransparent) assert.equal(gce.transparent, 0);
  return gce.hasTransparent ? gce.transparent : null;
}

// `count` distinct RGBA colours (alpha 255 unless `transparentEvery` makes some alpha 0).
function distinctColours(count, seed, transparentEvery = 0) {
  const next = rng(seed);
  const seen = new Set();
  const colours = [];
  while (colours.length < count) {
    const c = [0, 1, 2].map(() => Math.floor(next() * 256));
    const alpha = transparentEvery && colours.length % transparentEvery === 0 ? 0 : 255;
    const key = [...c, alpha].join(',');
    if (seen.has(key)) continue;
    seen.add(key);
    colours.push([...c, alpha]);
  }
  return colours;
}

// A frame's worth of RGBA pixels using each of the colours at least once, in shuffled order.
function pixelsOf(colours, pixelCount, seed) {
  const next = rng(seed);
  const order = [];
  for (let i = 0; i < pixelCount; ++i) order.push(i < colours.length ? i : Math.floor(next() * colours.length));
  for (let i = order.length - 1; i > 0; --i) {
    const j = Math.floor(next() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return Buffer.from(order.flatMap((k) => colours[k]));
}

function assertWritten(result, expected, what) {
  assert.deepEqual(result.image.localTable, table(expected.palette), `${what}: local colour table`);
  assert.deepEqual(result.decoded.buffer, expected.indices, `${what}: indices`);
  assert.equal(transparentOf(result), expected.transparent, `${what}: transparent index`);
}

describe('exact palette (up to 256 colours)', () => {
  test('2x1: partial alpha counts as opaque and the palette is sorted', () => {
    const frame = Frame.fromRgba(2, 1, Buffer.from([10, 20, 30, 255, 1, 2, 3, 128]));
    const result = encodeOne(frame);
    assert.deepEqual(result.image.localTable, hex('010203 0a141e'));
    assert.deepEqual(result.decoded.buffer, Buffer.from([1, 0]));
    assert.equal(transparentOf(result), null);
  });

  test('2x1: a transparent and an opaque black are two entries, the transparent one first', () => {
    for (const frameTransparent of [null, 0, 1, 200]) {
      const frame = Frame.fromRgba(2, 1, Buffer.from([0, 0, 0, 0, 0, 0, 0, 255]));
      frame.transparent = frameTransparent;
      const result = encodeOne(frame);
      assert.deepEqual(result.image.localTable, hex('000000 000000'));
      assert.deepEqual(result.decoded.buffer, Buffer.from([0, 1]));
      assert.equal(transparentOf(result), 0, `frame transparent ${frameTransparent} is not used`);
    }
  });

  test('the transparent index written is the position of the transparent colour', () => {
    // [pixels, palette, indices, transparent index]
    const cases = [
      [[[5, 5, 5, 255], [9, 9, 9, 0], [1, 1, 1, 255]], '010101 050505 090909', [1, 2, 0], 2],
      // Two colours with alpha 0: the last in buffer order is the transparent one.
      [[[3, 3, 3, 0], [9, 9, 9, 0]], '030303 090909', [0, 1], 1],
      [[[9, 9, 9, 0], [3, 3, 3, 0]], '030303 090909', [1, 0], 0],
      [[[4, 4, 4, 255], [4, 4, 4, 0], [2, 8, 9, 77]], '020809 040404 040404', [2, 1, 0], 1],
      // No alpha 0 at all: no transparency.
      [[[7, 7, 7, 1], [7, 7, 7, 254], [7, 7, 7, 255]], '070707', [0, 0, 0], null],
    ];
    for (const [pixels, palette, indices, transparent] of cases) {
      for (const frameTransparent of [null, 0, 3, 255]) {
        const frame = Frame.fromRgba(pixels.length, 1, Buffer.from(pixels.flat()));
        frame.transparent = frameTransparent;
        assertWritten(
          encodeOne(frame),
          { palette: hex(palette), indices: Buffer.from(indices), transparent },
          `${JSON.stringify(pixels)} with frame transparent ${frameTransparent}`
        );
      }
    }
  });

  test('256 distinct colours give the sorted 768-byte palette and every pixel its position', () => {
    for (const [transparentEvery, seed] of [[0, 1], [37, 2]]) {
      const rgba = pixelsOf(distinctColours(256, seed, transparentEvery), 40 * 13, seed);
      const expected = exactExpectation(rgba);
      assert.equal(expected.palette.length, 768);
      const frame = Frame.fromRgba(40, 13, rgba);
      frame.transparent = transparentEvery ? 0 : null;
      assertWritten(encodeOne(frame), expected, `256 colours, transparent every ${transparentEvery}`);
    }
  });

  test('the exact palette does not depend on the order of the pixels', () => {
    const colours = distinctColours(100, 5, 9);
    const a = Frame.fromRgba(30, 10, pixelsOf(colours, 300, 1));
    const b = Frame.fromRgba(30, 10, pixelsOf(colours, 300, 2));
    assert.deepEqual(encodeOne(a).image.localTable, encodeOne(b).image.localTable);
  });

  test('a frame from hex strings is written like the same RGBA pixels', () => {
    const strings = ['#FF000080', '#00FF00', '#0000FF00', '#123', '#12345678', '#FF000080'];
    const fromHex = encodeOne(Frame.fromHex(3, 2, strings));
    const rgba = Buffer.from([255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 0, 0x11, 0x22, 0x33, 255, 0x12, 0x34, 0x56, 0x78, 255, 0, 0, 128]);
    const fromRgba = encodeOne(Frame.fromRgba(3, 2, rgba));
    assert.deepEqual(fromHex.gif, fromRgba.gif);
    assertWritten(fromHex, exactExpectation(rgba), 'fromHex');
  });
});

describe('quantised palette (more than 256 colours)', () => {
  test('257 distinct colours switch to the 768-byte NeuQuant map and its search', () => {
    const rgba = pixelsOf(distinctColours(257, 3), 24 * 24, 3);
    const result = encodeOne(Frame.fromRgba(24, 24, rgba));
    const expected = quantisedExpectation(rgba, 10);
    assert.notDeepEqual(expected.palette, exactExpectation(rgba).palette.subarray(0, 768));
    assertWritten(result, expected, '257 colours');
    assert.equal(result.image.localTable.length, 768);
  });

  test('the quantiser is trained at the frame speed, 10 when it has none', () => {
    const rgba = randomBytes(32 * 32 * 4, 8).map((v, i) => (i % 4 === 3 ? 255 : v));
    for (const speed of [1, 10, 30, undefined]) {
      const expected = quantisedExpectation(rgba, speed ?? 10);
      assertWritten(encodeOne(Frame.fromRgba(32, 32, rgba, speed)), expected, `speed ${speed}`);
    }
    // Different speeds do train different maps here, so the comparison above can tell them apart.
    assert.notDeepEqual(quantisedExpectation(rgba, 1).palette, quantisedExpectation(rgba, 30).palette);
  });

  test('transparent pixels all get index 255, kept for them alone', () => {
    // A noisy frame whose top-left block is transparent (alpha 0, colours kept).
    const w = 48;
    const h = 40;
    const rgba = randomBytes(w * h * 4, 21);
    for (let p = 0; p < w * h; ++p) {
      const x = p % w;
      const y = Math.floor(p / w);
      rgba[4 * p + 3] = x < 12 && y < 10 ? 0 : 1 + (rgba[4 * p + 3] % 255);
    }
    for (const frameTransparent of [null, 0, 17]) {
      const frame = Frame.fromRgba(w, h, rgba, 5);
      frame.transparent = frameTransparent;
      const result = encodeOne(frame);
      const expected = quantisedExpectation(rgba, 5);
      assertWritten(result, expected, `frame transparent ${frameTransparent}`);
      // Index 255 is the alpha-0 pixels' and no opaque pixel's.
      assert.equal(expected.transparent, 255);
      const decoded = result.decoded.buffer;
      for (let p = 0; p < w * h; ++p) assert.equal(decoded[p] === 255, rgba[4 * p + 3] === 0, `pixel ${p}`);
    }
  });
});

describe('RGB frames', () => {
  test('RGB pixels are written as opaque RGBA, black included, and never transparent', () => {
    const rgb = Buffer.from([10, 20, 30, 1, 2, 3, 0, 0, 0, 0, 5, 6]);
    for (const frameTransparent of [null, 0, 1]) {
      const frame = Frame.fromRgb(2, 2, rgb);
      frame.transparent = frameTransparent;
      const result = encodeOne(frame);
      assertWritten(result, exactExpectation(rgbToRgba(rgb)), `frame transparent ${frameTransparent}`);
      assert.deepEqual(result.image.localTable, hex('000000 000506 010203 0a141e'));
      assert.deepEqual(result.decoded.buffer, Buffer.from([3, 2, 0, 1]));
    }
    assert.deepEqual(encodeOne(Frame.fromRgb(2, 2, rgb)).gif, encodeOne(Frame.fromRgba(2, 2, rgbToRgba(rgb))).gif);
  });

  test('RGB frames with more than 256 colours are quantised as opaque pixels', () => {
    const rgb = randomBytes(30 * 20 * 3, 4);
    const frame = Frame.fromRgb(30, 20, rgb, 3);
    frame.transparent = 9;
    const result = encodeOne(frame);
    assertWritten(result, quantisedExpectation(rgbToRgba(rgb), 3), 'noisy RGB');
    assert.deepEqual(result.gif, encodeOne(Frame.fromRgba(30, 20, rgbToRgba(rgb), 3)).gif);
  });
});

describe('indexed frames', () => {
  test('indices, frame palette and transparent index are written as they are', () => {
    const global = randomBytes(48, 1);
    const indices = randomBytes(35, 2, 16);
    // [palette, transparent]
    for (const [palette, transparent] of [[undefined, 5], [undefined, null], [randomBytes(12, 3), 200], [hex(''), 0]]) {
      const result = encodeOne(Frame.fromIndexedPixels(7, 5, indices, palette, transparent), global);
      assert.deepEqual(result.decoded.buffer, indices);
      assert.equal(transparentOf(result), transparent);
      if (palette === undefined) {
        assert.equal(result.image.localTable, null);
        assert.equal(result.image.packed, 0);
      } else {
        assert.deepEqual(result.image.localTable, table(palette));
      }
    }
  });

  test('a decoded frame encodes back to the same blocks', () => {
    const encoder = new Encoder(9, 7, randomBytes(30, 5));
    const original = Frame.fromIndexedPixels(5, 4, randomBytes(20, 6, 8), randomBytes(24, 7), 3);
    Object.assign(original, { delay: 42, dispose: DisposalMethod.Previous, needsUserInput: true, left: 4, top: 3 });
    original.width = 9;
    original.height = 7;
    original.setBuffer(randomBytes(63, 8, 8));
    encoder.addFrame(original);
    const first = encoder.getBuffer();
    const decoded = decodeIndexed(first).frames[0];
    const again = new Encoder(9, 7, randomBytes(30, 5));
    again.addFrame(decoded);
    assert.deepEqual(again.getBuffer(), first);
  });
});

describe('what the conversion carries over', () => {
  test('a zero-sized RGBA frame has an empty but present palette and no indices', () => {
    const result = encodeOne(Frame.fromRgba(0, 0, Buffer.alloc(0)));
    assert.equal(result.image.packed, 0x80, 'a local colour table is present');
    assert.deepEqual(result.image.localTable, Buffer.alloc(6), 'two black entries, no colours');
    assert.equal(result.image.minCodeSize, 2);
    assert.deepEqual(result.image.data, hex('2c'), 'clear and end codes only');
    assert.equal(result.decoded.buffer.length, 0);
    assert.equal(transparentOf(result), null);
  });

  test('a palette carried by an RGBA or RGB frame is not written: the computed one is', () => {
    const rgba = Buffer.from([10, 20, 30, 255, 1, 2, 3, 255, 10, 20, 30, 0]);
    const plain = encodeOne(Frame.fromRgba(3, 1, rgba));
    for (const palette of [hex('ffffff 808080 000000'), hex('01'), hex(''), randomBytes(770, 1), Buffer.alloc(771)]) {
      const frame = Frame.fromRgba(3, 1, rgba);
      frame.setPalette(palette);
      const result = encodeOne(frame);
      assert.deepEqual(result.image.localTable, plain.image.localTable);
      assert.deepEqual(result.decoded.buffer, plain.decoded.buffer);
      assert.equal(transparentOf(result), transparentOf(plain));
      assert.deepEqual(frame.palette, palette, 'the frame keeps its palette');
    }
    const rgb = Frame.fromRgb(2, 1, Buffer.from([9, 9, 9, 1, 1, 1]));
    rgb.setPalette(hex('aabbcc ddeeff'));
    const result = encodeOne(rgb);
    assert.deepEqual(result.image.localTable, hex('010101 090909'));
    assert.deepEqual(result.decoded.buffer, Buffer.from([1, 0]));
  });

  test('a frame decoded as RGBA re-encodes to the same pixels, whatever palette it carries', () => {
    const { Decoder, DecodeOptions, ColorOutput } = require('..');
    // Indices into a local palette whose order differs from the one the conversion computes.
    const w = 4, h = 3;
    const palette = hex('ff0000 00ff00 0000ff 101010 fefefe');
    const indices = Buffer.from([4, 3, 2, 1, 0, 1, 2, 3, 4, 0, 0, 4]);
    const source = new Encoder(w, h);
    source.addFrame(Frame.fromIndexedPixels(w, h, indices, palette, 3));
    const asRgba = () => {
      const o = new DecodeOptions();
      o.setColorOutput(ColorOutput.Rgba);
      return o;
    };
    const decoded = new Decoder(source.getBuffer(), asRgba()).readNextFrame();
    assert.deepEqual(decoded.palette.subarray(0, palette.length), palette, 'the decoded frame carries the stream\'s palette');
    const again = new Encoder(w, h);
    again.addFrame(decoded);
    const back = new Decoder(again.getBuffer(), asRgba()).readNextFrame();
    assert.deepEqual(back.buffer, decoded.buffer);
  });

  test('timing, disposal, user input and placement are copied; interlacing is not', () => {
    const w = 3;
    const h = 9;
    // Each row its own colour, so rows written in interlaced order would read back shuffled.
    const rgba = Buffer.alloc(w * h * 4);
    for (let y = 0; y < h; ++y) for (let x = 0; x < w; ++x) rgba.set([y * 20, 0, 0, 255], 4 * (y * w + x));
    for (const make of [(px) => Frame.fromRgba(w, h, px), (px) => Frame.fromRgb(w, h, Buffer.from(px.filter((_, i) => i % 4 !== 3)))]) {
      const frame = make(rgba);
      Object.assign(frame, { delay: 513, dispose: DisposalMethod.Background, needsUserInput: true, top: 70, left: 300, interlaced: true });
      const { gce, image, decoded } = encodeOne(frame);
      assert.equal(gce.delay, 513);
      assert.equal(gce.disposal, DisposalMethod.Background);
      assert.equal(gce.userInput, true);
      assert.equal(image.left, 300);
      assert.equal(image.top, 70);
      assert.equal(image.packed & 0x40, 0, 'not interlaced');
      assert.equal(decoded.interlaced, false);
      assert.deepEqual(decoded.buffer, Buffer.from(Array.from({ length: w * h }, (_, p) => Math.floor(p / w))));
      assert.equal(frame.interlaced, true, 'the frame keeps its own flag');
    }
  });

  test('encoding leaves the frame unchanged, and encoding it again gives the same bytes', () => {
    const noisy = Frame.fromRgba(40, 30, randomBytes(40 * 30 * 4, 12), 7);
    const exact = Frame.fromRgba(5, 4, pixelsOf(distinctColours(9, 4, 3), 20, 4));
    exact.transparent = 1;
    exact.interlaced = true;
    const rgb = Frame.fromRgb(20, 20, randomBytes(1200, 13));
    rgb.setPalette(randomBytes(30, 2));
    const idx = Frame.fromIndexedPixels(6, 6, randomBytes(36, 3, 4), randomBytes(12, 4), 2);
    for (const frame of [noisy, exact, rgb, idx]) {
      const before = snapshot(frame);
      const encoder = new Encoder(frame.width, frame.height);
      encoder.addFrame(frame);
      const once = encoder.getBuffer();
      assert.deepEqual(snapshot(frame), before);
      encoder.addFrame(frame);
      assert.deepEqual(snapshot(frame), before);
      const twice = parseGif(encoder.getBuffer());
      assert.equal(twice.frames.length, 2);
      assert.deepEqual(twice.frames[1].gce.bytes, twice.frames[0].gce.bytes);
      assert.deepEqual(twice.frames[1].image.bytes, twice.frames[0].image.bytes);
      const other = new Encoder(frame.width, frame.height);
      other.addFrame(frame);
      assert.deepEqual(other.getBuffer(), once);
    }
  });
});
