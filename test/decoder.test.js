'use strict';
// Decoder: construction, the screen properties, the two frame methods and the frames they
// return, read from hand-made streams whose every byte the test controls.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Decoder, DecodeOptions, Encoder, Frame, ColorOutput, DisposalMethod } = require('..');
const B = require('./helpers/gif-bytes');
const { options, readAll } = require('./helpers/decoding');

const palette4 = B.testPalette(4);
const flat4 = [].concat(...palette4);

// A two-frame stream: frame 1 is 3 x 2 with the global palette, frame 2 is 2 x 1 at (1, 1)
// with a local palette and a graphic control extension.
const twoFrames = B.gif(
  B.header(),
  B.screen({ width: 4, height: 3, palette: palette4, background: 2 }),
  B.image({ width: 3, height: 2, indices: [0, 1, 2, 3, 2, 1] }),
  B.gce({ disposal: 3, delay: 25, transparent: 1, userInput: true }),
  B.image({ left: 1, top: 1, width: 2, height: 1, palette: [[1, 2, 3], [4, 5, 6]], indices: [1, 0] }),
  B.TRAILER,
);

test('constructor: data alone, undefined or null options give the defaults', () => {
  for (const make of [() => new Decoder(twoFrames), () => new Decoder(twoFrames, undefined), () => new Decoder(twoFrames, null)]) {
    const d = make();
    assert.deepEqual([d.width, d.height, d.bgColor, d.loops], [4, 3, 2, 0]);
    const f = d.readNextFrame();
    assert.deepEqual([...f.buffer], [0, 1, 2, 3, 2, 1]); // indexed
    assert.equal(d.lineLength, 3);
  }
  // Defaults also mean: unknown blocks refused, frames outside the screen returned.
  const probe = B.gif(B.header(), B.screen({ width: 1, height: 1, palette: palette4 }), B.image({ left: 9, width: 1, height: 1, indices: [1] }), 0x2a, 0, B.TRAILER);
  const r = readAll(probe, null);
  assert.deepEqual([r.frames.length, r.frames[0].left, r.reason], [1, 9, 'unknown block type encountered']);
});

test('constructor: DecodeOptions supply their settings; anything else is refused', () => {
  const o = new DecodeOptions();
  o.setColorOutput(ColorOutput.Rgba);
  const d = new Decoder(twoFrames, o);
  assert.deepEqual([...d.readNextFrame().buffer.subarray(0, 8)], [...palette4[0], 255, ...palette4[1], 255]);
  // The decoder copied the settings: changing the options later has no effect.
  o.setColorOutput(ColorOutput.IndexedPixels);
  assert.equal(d.readNextFrame().buffer.length, 8);

  for (const bad of [{}, [], 1, 'x', new Encoder(1, 1), new Decoder(twoFrames), true]) {
    assert.throws(() => new Decoder(twoFrames, bad), { message: 'Failed to recover `DecodeOptions` type from napi value' }, String(bad));
  }
  for (const bad of [undefined, null, 'GIF89a', [1, 2], new ArrayBuffer(4), new Uint16Array(4)]) {
    assert.throws(() => new Decoder(bad), { code: 'InvalidArg' }, String(bad));
  }
  assert.throws(() => new Decoder(Buffer.from('GIF88a')), { code: 'GenericFailure', message: 'Failed to create a GIF decoder: malformed GIF header' });
});

test('the constructor copies its input', () => {
  const data = Buffer.from(twoFrames);
  const d = new Decoder(data);
  data.fill(0x3b);
  assert.deepEqual([...d.readNextFrame().buffer], [0, 1, 2, 3, 2, 1]);
  assert.deepEqual([...d.readNextFrame().buffer], [1, 0]);
});

test('properties are read-only getters that refuse other receivers', () => {
  const d = new Decoder(twoFrames);
  for (const name of ['width', 'height', 'bgColor', 'globalPalette', 'loops', 'palette', 'lineLength', 'bufferSize']) {
    const desc = Object.getOwnPropertyDescriptor(Decoder.prototype, name);
    assert.equal(typeof desc.get, 'function', name);
    assert.equal(desc.set, undefined, name);
    assert.throws(() => desc.get.call({}), { message: 'Failed to unwrap exclusive reference of `Decoder` type from napi value' }, name);
    assert.throws(() => desc.get.call(new DecodeOptions()), { message: /`Decoder`/ }, name);
  }
  assert.throws(() => {
    'use strict';
    d.width = 99;
  }, TypeError);
  assert.equal(d.width, 4);
  for (const name of ['nextFrameInfo', 'readNextFrame']) {
    assert.throws(() => Decoder.prototype[name].call({}), { message: 'Failed to unwrap exclusive reference of `Decoder` type from napi value' });
  }
});

test('width and height come from the screen descriptor, up to 65535', () => {
  for (const [w, h] of [[0, 0], [1, 65535], [65535, 1], [65535, 65535], [258, 772]]) {
    const d = new Decoder(B.gif(B.header(), B.screen({ width: w, height: h }), B.TRAILER));
    assert.deepEqual([d.width, d.height], [w, h]);
  }
});

test('loops: the NETSCAPE2.0 count of the header part, as a signed 16-bit number', () => {
  const screen = B.screen({ width: 1, height: 1, palette: palette4 });
  const frame = B.image({ width: 1, height: 1, indices: [0] });
  const loopsOf = (...blocks) => new Decoder(B.gif(B.header(), screen, ...blocks, frame, B.TRAILER)).loops;
  const cases = [
    ['no extension', [], 0],
    ['0 is forever', [B.netscape(0)], -1],
    ['3', [B.netscape(3)], 3],
    ['32767', [B.netscape(32767)], 32767],
    ['32768', [B.netscape(32768)], -32768],
    ['40000', [B.netscape(40000)], -25536],
    ['65535', [B.netscape(65535)], -1],
    ['the last of several wins', [B.netscape(5), B.comment('x'), B.netscape(7)], 7],
    ['sub-block id 2 is not a loop count', [B.netscape(5, { subId: 2 })], 0],
    ['another identifier', [B.netscape(5, { id: 'ANIMEXTS1.0' })], 0],
    ['NETSCAPE2.1', [B.netscape(5, { id: 'NETSCAPE2.1' })], 0],
    // Joined data counts, however the sub-blocks cut it.
    ['identifier and count in one sub-block', [B.extension(0xff, B.bytes('NETSCAPE2.0', 1, 9, 0))], 9],
    ['cut into 1-byte sub-blocks', [B.extension(0xff, B.bytes('NETSCAPE2.0', 1, 0x10, 0x27), { chunk: 1 })], 10000],
    ['only one count byte', [B.extension(0xff, B.bytes('NETSCAPE2.0', 1, 9))], 0],
    ['extra bytes after the count', [B.extension(0xff, B.bytes('NETSCAPE2.0', 1, 4, 0, 99, 99))], 4],
    ['in a comment extension', [B.extension(0xfe, B.bytes('NETSCAPE2.0', 1, 4, 0))], 0],
  ];
  for (const [name, blocks, loops] of cases) assert.equal(loopsOf(...blocks), loops, name);

  // Only extensions before the first image count; one after it changes nothing, also once read.
  const late = new Decoder(B.gif(B.header(), screen, B.netscape(2), frame, B.netscape(9), frame, B.TRAILER));
  assert.equal(late.loops, 2);
  while (late.readNextFrame());
  assert.equal(late.loops, 2);
  const onlyLate = new Decoder(B.gif(B.header(), screen, frame, B.netscape(9), frame, B.TRAILER));
  while (onlyLate.readNextFrame());
  assert.equal(onlyLate.loops, 0);
});

test('bgColor: the background index unless it lies outside the global table', () => {
  const cases = [
    [palette4, 4, null],
    [palette4, 3, 3],
    [palette4, 255, null],
    [B.testPalette(256), 255, 255],
    [B.testPalette(2), 1, 1],
    [B.testPalette(2), 2, null],
    [null, 4, 4],
    [null, 255, 255],
    [null, 0, 0],
  ];
  for (const [palette, background, expected] of cases) {
    const d = new Decoder(B.gif(B.header(), B.screen({ width: 1, height: 1, palette, background }), B.TRAILER));
    assert.equal(d.bgColor, expected, `${palette && palette.length} colours, index ${background}`);
  }
});

test('globalPalette and palette', () => {
  // Without a global table: null, and palette throws until a frame with a local table.
  const noGlobal = B.gif(
    B.header(),
    B.screen({ width: 2, height: 1 }),
    B.image({ width: 2, height: 1, palette: [[7, 7, 7], [8, 8, 8]], indices: [1, 0] }),
    B.TRAILER,
  );
  const d = new Decoder(noGlobal);
  assert.equal(d.globalPalette, null);
  const noPalette = { code: 'GenericFailure', message: 'Failed to get the palette: no color table available for current frame' };
  assert.throws(() => d.palette, noPalette);
  const f = d.readNextFrame();
  assert.deepEqual([...f.palette], [7, 7, 7, 8, 8, 8]);
  assert.deepEqual([...d.palette], [7, 7, 7, 8, 8, 8]);
  assert.equal(d.readNextFrame(), null);
  assert.deepEqual([...d.palette], [7, 7, 7, 8, 8, 8]); // the last frame reached stays current

  // With a global table: a copy of it, the whole table as stored.
  const g = new Decoder(twoFrames);
  assert.deepEqual([...g.globalPalette], flat4);
  assert.deepEqual([...g.palette], flat4); // before the first frame
  g.globalPalette.fill(0); // a copy: the next read is unchanged
  g.palette.fill(0);
  assert.deepEqual([...g.globalPalette], flat4);
  const first = g.readNextFrame();
  assert.equal(first.palette, null); // the global table is never copied into a frame
  assert.deepEqual([...g.palette], flat4);
  g.readNextFrame();
  assert.deepEqual([...g.palette], [1, 2, 3, 4, 5, 6]);
  assert.deepEqual([...g.globalPalette], flat4);

  // A table whose size field says 2 colours holds 6 bytes, padded ones included.
  const small = new Decoder(B.gif(B.header(), B.screen({ width: 1, height: 1, palette: [[5, 6, 7]], sizeBits: 0 }), B.TRAILER));
  assert.deepEqual([...small.globalPalette], [5, 6, 7, 0, 0, 0]);
  const big = new Decoder(B.gif(B.header(), B.screen({ width: 1, height: 1, palette: B.testPalette(256) }), B.TRAILER));
  assert.equal(big.globalPalette.length, 768);
});

test('a frame without any colour table fails both methods; the decoder stays usable for palette', () => {
  const gif = B.gif(B.header(), B.screen({ width: 1, height: 1 }), B.image({ width: 1, height: 1, indices: [0] }), B.TRAILER);
  for (const method of ['nextFrameInfo', 'readNextFrame']) {
    const r = readAll(gif, null, method);
    assert.deepEqual([r.created, r.frames.length, r.reason], [true, 0, 'no color table available for current frame'], method);
    assert.throws(() => r.decoder.palette, { message: 'Failed to get the palette: no color table available for current frame' });
  }
});

test('frames carry the descriptor and the graphic control extension before them', () => {
  const d = new Decoder(twoFrames);
  const f1 = d.readNextFrame();
  assert.deepEqual(
    [f1.left, f1.top, f1.width, f1.height, f1.delay, f1.dispose, f1.transparent, f1.needsUserInput, f1.interlaced, f1.palette],
    [0, 0, 3, 2, 0, DisposalMethod.Keep, null, false, false, null],
  );
  const f2 = d.readNextFrame();
  assert.deepEqual(
    [f2.left, f2.top, f2.width, f2.height, f2.delay, f2.dispose, f2.transparent, f2.needsUserInput],
    [1, 1, 2, 1, 25, DisposalMethod.Previous, 1, true],
  );
  assert.deepEqual([...f2.buffer], [1, 0]);
  assert.ok(f1 instanceof Frame);
});

test('graphic control fields: disposal 4 to 7 read as Any, the transparency flag, the last GCE wins, one GCE per image', () => {
  const frame = B.image({ width: 1, height: 1, indices: [0] });
  const decode = (...blocks) => readAll(B.gif(B.header(), B.screen({ width: 1, height: 1, palette: palette4 }), ...blocks, B.TRAILER), null).frames;
  for (let raw = 0; raw < 8; raw++) {
    const [f] = decode(B.gce({ disposal: raw }), frame);
    assert.equal(f.dispose, raw <= 3 ? raw : DisposalMethod.Any, `disposal ${raw}`);
  }
  // Transparent index byte without the flag: absent.
  assert.equal(decode(B.gce({ transparentByte: 3 }), frame)[0].transparent, null);
  assert.equal(decode(B.gce({ transparent: 0 }), frame)[0].transparent, 0);
  assert.equal(decode(B.gce({ transparent: 255 }), frame)[0].transparent, 255);
  assert.equal(decode(B.gce({ delay: 65535 }), frame)[0].delay, 65535);
  // Of two GCEs before an image the last wins; the next image without one gets the defaults.
  const [a, b] = decode(B.gce({ delay: 1, disposal: 2 }), B.comment('between'), B.gce({ delay: 2, transparent: 3 }), frame, frame);
  assert.deepEqual([a.delay, a.dispose, a.transparent], [2, DisposalMethod.Any, 3]);
  assert.deepEqual([b.delay, b.dispose, b.transparent, b.needsUserInput], [0, DisposalMethod.Keep, null, false]);
  // Sub-blocks after the four GCE bytes are passed over.
  const longGce = B.bytes(0x21, 0xf9, 4, 0x09, 10, 0, 2, 3, 0xaa, 0xbb, 0xcc, 0);
  const [c] = decode(longGce, frame);
  assert.deepEqual([c.delay, c.dispose, c.transparent], [10, DisposalMethod.Background, 2]);
});

test('a one-frame GIF ends with null, for good, and bytes after the trailer are never read', () => {
  const gif = B.gif(B.simpleGif({ width: 2, height: 1, indices: [1, 2] }), 0x2c, 0xff, 0xff, 'garbage');
  for (const method of ['readNextFrame', 'nextFrameInfo']) {
    const d = new Decoder(gif);
    assert.notEqual(d[method](), null);
    for (let i = 0; i < 5; i++) {
      assert.equal(d.readNextFrame(), null);
      assert.equal(d.nextFrameInfo(), null);
    }
    // The properties keep describing the last frame reached.
    assert.deepEqual([d.lineLength, d.bufferSize], [2, 2]);
  }
});

test('a stream with no frames: header, screen and trailer', () => {
  const d = new Decoder(B.gif(B.header('87a'), B.screen({ width: 3, height: 3, palette: palette4 }), B.TRAILER));
  assert.equal(d.readNextFrame(), null);
  assert.equal(d.nextFrameInfo(), null);
  assert.deepEqual([d.lineLength, d.bufferSize], [0, 0]);
});

test('a stream without a trailer returns its frames, then fails "unexpected end of file"', () => {
  const noTrailer = twoFrames.subarray(0, twoFrames.length - 1);
  for (const method of ['readNextFrame', 'nextFrameInfo']) {
    const r = readAll(noTrailer, null, method);
    assert.deepEqual([r.frames.length, r.reason], [2, 'unexpected end of file'], method);
  }
  // An extension at the end without a trailer too.
  const r = readAll(B.gif(twoFrames.subarray(0, twoFrames.length - 1), B.comment('tail')), null);
  assert.deepEqual([r.frames.length, r.reason], [2, 'unexpected end of file']);
});

test('nextFrameInfo moves past a frame without pixels; readNextFrame then returns the next one', () => {
  const d = new Decoder(twoFrames);
  const info = d.nextFrameInfo();
  assert.deepEqual([info.width, info.height, info.buffer.length], [3, 2, 0]);
  const f = d.readNextFrame();
  assert.deepEqual([f.left, f.top, f.width, f.height], [1, 1, 2, 1]);
  assert.deepEqual([...f.buffer], [1, 0]);
  assert.equal(d.readNextFrame(), null);

  // Every mix of the two methods returns the frames in order.
  for (let mask = 0; mask < 4; mask++) {
    const dd = new Decoder(twoFrames);
    const methods = [0, 1].map((k) => (mask >> k) & 1 ? 'readNextFrame' : 'nextFrameInfo');
    const got = methods.map((m) => dd[m]());
    assert.deepEqual(got.map((g) => g.width), [3, 2]);
    assert.deepEqual(got.map((g) => g.buffer.length), methods.map((m, k) => (m === 'readNextFrame' ? [6, 2][k] : 0)));
    assert.equal(dd.nextFrameInfo(), null);
  }
});

test('lineLength and bufferSize describe the current frame in the chosen output', () => {
  const gif = B.gif(
    B.header(),
    B.screen({ width: 10, height: 20, palette: palette4 }),
    B.image({ width: 10, height: 20, indices: new Array(200).fill(1) }),
    B.image({ width: 3, height: 1, indices: [0, 0, 0] }),
    B.TRAILER,
  );
  for (const [rgba, line, size] of [[true, 40, 800], [false, 10, 200]]) {
    for (const method of ['nextFrameInfo', 'readNextFrame']) {
      const d = options({ rgba }).readInfo(gif);
      assert.deepEqual([d.lineLength, d.bufferSize], [0, 0]);
      d[method]();
      assert.deepEqual([d.lineLength, d.bufferSize], [line, size], `${method} rgba ${rgba}`);
      d[method]();
      assert.deepEqual([d.lineLength, d.bufferSize], [line * 3 / 10, line * 3 / 10]);
      d[method]();
      assert.deepEqual([d.lineLength, d.bufferSize], [line * 3 / 10, line * 3 / 10]);
    }
  }
  // 65535 x 65535: the size wraps modulo 2^32; nextFrameInfo needs no buffer for it.
  const huge = B.gif(B.header(), B.screen({ width: 1, height: 1, palette: palette4 }), B.image({ width: 65535, height: 65535, indices: [0] }), B.TRAILER);
  for (const [rgba, bpp] of [[true, 4], [false, 1]]) {
    const d = options({ rgba }).readInfo(huge);
    d.nextFrameInfo();
    assert.equal(d.lineLength, 65535 * bpp);
    assert.equal(d.bufferSize, Number(BigInt(65535 * 65535 * bpp) % 2n ** 32n));
  }
});

test('RGBA output resolves indices through the palette in use, with transparency and beyond-palette pixels', () => {
  // Global table of 4 colours, transparent index 0, indices 4..7 are beyond the table (its size
  // field says 4 colours although a code size of 3 allows 8 literals).
  const gif = B.gif(
    B.header(),
    B.screen({ width: 4, height: 2, palette: palette4 }),
    B.gce({ transparent: 0 }),
    B.image({ width: 4, height: 2, minCodeSize: 3, indices: [0, 1, 2, 3, 4, 7, 0, 3] }),
    // A local table of 2 colours: index 2 lies beyond it though the global table has it.
    B.gce({ transparent: 5 }),
    B.image({ width: 3, height: 1, palette: [[10, 20, 30], [40, 50, 60]], indices: [0, 1, 2] }),
    B.TRAILER,
  );
  const d = options({ rgba: true }).readInfo(gif);
  const f = d.readNextFrame();
  const px = (i, a = 255) => [...palette4[i], a];
  const none = [0, 0, 0, 0];
  assert.deepEqual([...f.buffer], [...px(0, 0), ...px(1), ...px(2), ...px(3), ...none, ...none, ...px(0, 0), ...px(3)]);
  assert.equal(f.palette, null);
  assert.equal(f.transparent, 0);
  const g = d.readNextFrame();
  // A transparent index beyond the table makes nothing transparent.
  assert.deepEqual([...g.buffer], [10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 0]);
  // Indexed output gives the raw indices of both.
  const i = readAll(gif, null).frames;
  assert.deepEqual([...i[0].buffer], [0, 1, 2, 3, 4, 7, 0, 3]);
  assert.deepEqual([...i[1].buffer], [0, 1, 2]);
});

test('interlaced frames come back in display order for every height', () => {
  for (const height of [1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 17, 33]) {
    const width = 3;
    // Pixel value = row number (mod 4), so each row is recognisable.
    const display = [];
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) display.push((y * 3 + x) % 4);
    const gif = B.gif(
      B.header(),
      B.screen({ width, height, palette: palette4 }),
      B.image({ width, height, interlaced: true, indices: B.interlaceRows(display, width, height) }),
      B.TRAILER,
    );
    const f = new Decoder(gif).readNextFrame();
    assert.equal(f.interlaced, false);
    assert.deepEqual([...f.buffer], display, `height ${height}`);
    const rgba = options({ rgba: true }).readInfo(gif).readNextFrame();
    assert.deepEqual([...rgba.buffer], [].concat(...display.map((i) => [...palette4[i], 255])), `rgba height ${height}`);
    assert.equal(new Decoder(gif).nextFrameInfo().interlaced, true);
  }
});

test('frames of width or height 0 decode to an empty buffer under both outputs', () => {
  const shapes = [
    [0, 0, false],
    [0, 5, false],
    [5, 0, false],
    [0, 3, true],
    [4, 0, true],
  ];
  for (const [width, height, interlaced] of shapes) {
    for (const extra of [[], [1, 2]]) {
      // Image data holding no pixel, or surplus pixels that nothing can hold.
      const gif = B.gif(
        B.header(),
        B.screen({ width: 4, height: 4, palette: palette4 }),
        B.gce({ delay: 3 }),
        B.image({ left: 1, width, height, interlaced, indices: extra }),
        B.image({ width: 1, height: 1, indices: [3] }),
        B.TRAILER,
      );
      for (const rgba of [false, true]) {
        for (const endCode of [false, true]) {
          const label = `${width}x${height} interlaced ${interlaced} extra ${extra.length} rgba ${rgba} endCode ${endCode}`;
          const r = readAll(gif, options({ rgba, endCode }));
          assert.equal(r.reason, null, label);
          const [f, next] = r.frames;
          assert.deepEqual([f.width, f.height, f.left, f.delay, f.buffer.length], [width, height, 1, 3, 0], label);
          assert.equal(f.interlaced, false, label);
          assert.equal(next.buffer.length, rgba ? 4 : 1, label);
        }
      }
    }
  }
});

test('the end code check passes frames that nextFrameInfo skipped when their data ends properly', () => {
  const frames = [
    B.image({ width: 2, height: 2, indices: [0, 1, 2, 3] }),
    // A long frame whose data spans several sub-blocks and many clear codes.
    B.image({ width: 40, height: 30, indices: Array.from({ length: 1200 }, (_, i) => (i * 7) % 4), lzw: { clearEvery: 50 } }),
    B.image({ width: 1, height: 1, indices: [1] }),
  ];
  const gif = B.gif(B.header(), B.screen({ width: 40, height: 30, palette: palette4 }), frames, B.TRAILER);
  const orders = [
    ['nextFrameInfo', 'nextFrameInfo', 'nextFrameInfo'],
    ['readNextFrame', 'nextFrameInfo', 'readNextFrame'],
    ['nextFrameInfo', 'readNextFrame', 'nextFrameInfo'],
    ['readNextFrame', 'readNextFrame', 'readNextFrame'],
  ];
  for (const order of orders) {
    const r = readAll(gif, options({ endCode: true }), (i) => order[i] ?? 'nextFrameInfo');
    assert.deepEqual([r.frames.length, r.reason], [3, null], order.join());
  }
});

test('the end code check still refuses data without an end code, however the frame was read', () => {
  // Frame 1 ends without the end code; the decoder reaches its terminator on the next call.
  const gif = B.gif(
    B.header(),
    B.screen({ width: 2, height: 2, palette: palette4 }),
    B.image({ width: 2, height: 2, indices: [0, 1, 2, 3], lzw: { end: false } }),
    B.image({ width: 1, height: 1, indices: [1] }),
    B.TRAILER,
  );
  for (const first of ['nextFrameInfo', 'readNextFrame']) {
    for (const second of ['nextFrameInfo', 'readNextFrame']) {
      const r = readAll(gif, options({ endCode: true }), (i) => (i === 0 ? first : second));
      assert.deepEqual([r.frames.length, r.reason], [1, 'no end code in lzw stream'], `${first} ${second}`);
      // Off, both frames read.
      assert.equal(readAll(gif, options({ endCode: false }), (i) => (i === 0 ? first : second)).frames.length, 2);
    }
  }
  // A frame whose surplus data holds a bad code instead of the end code: no end code either.
  const bad = B.gif(
    B.header(),
    B.screen({ width: 2, height: 1, palette: palette4 }),
    B.image({ width: 2, height: 1, codes: [4, 1, 2, 3, 4 + 60] }),
    B.TRAILER,
  );
  assert.deepEqual(readAll(bad, null).frames.map((f) => [...f.buffer]), [[1, 2]]);
  const r = readAll(bad, options({ endCode: true }));
  assert.deepEqual([r.frames.length, r.reason], [1, 'no end code in lzw stream']);
});

test('data after the end code is skipped without decoding, with or without the check', () => {
  // After the end code: bytes that would be invalid codes, in the same and in later sub-blocks.
  const lzw = Buffer.concat([B.packCodes([4, 1, 2, 5], 2), Buffer.from([0xff, 0xff, 0xff])]);
  const gif = B.gif(
    B.header(),
    B.screen({ width: 2, height: 1, palette: palette4 }),
    B.imageDescriptor({ width: 2, height: 1 }),
    B.imageData(2, { raw: lzw, chunk: 2 }),
    B.image({ width: 1, height: 1, indices: [3] }),
    B.TRAILER,
  );
  for (const endCode of [false, true]) {
    for (const method of ['readNextFrame', 'nextFrameInfo']) {
      const r = readAll(gif, options({ endCode }), method);
      assert.deepEqual([r.frames.length, r.reason], [2, null], `${method} ${endCode}`);
    }
  }
  // The end code may come after the frame is full, in a later sub-block.
  const late = B.gif(
    B.header(),
    B.screen({ width: 2, height: 1, palette: palette4 }),
    B.image({ width: 2, height: 1, codes: [4, 1, 2, 3, 0, 1, 2, 5], chunk: 1 }),
    B.TRAILER,
  );
  const r = readAll(late, options({ endCode: true }));
  assert.deepEqual([r.frames.length, r.reason, [...r.frames[0].buffer]], [1, null, [1, 2]]);
});

test('LZW: strings, KwKwK codes, clear codes, deferred clear and every minimum code size', () => {
  // Minimum size 2 (clear 4, end 5, codes 3 bits wide at first): 2 and 1 make entry 6 = "2 1";
  // 7 is the entry about to be made (KwKwK): "1" + "1"; 8 likewise: "1 1" + "1", read 4 bits
  // wide since the table reached 8; 6 repeats "2 1"; then a clear code and literals again.
  const codes = [4, 2, 1, 7, 8, 6, 4, 3, 2, 5];
  const expected = [2, 1, 1, 1, 1, 1, 1, 2, 1, 3, 2];
  const gif = B.gif(
    B.header(),
    B.screen({ width: 11, height: 1, palette: palette4 }),
    B.image({ width: 11, height: 1, codes }),
    B.TRAILER,
  );
  assert.deepEqual([...new Decoder(gif).readNextFrame().buffer], expected);

  // A stream need not begin with a clear code.
  const noClear = B.gif(B.header(), B.screen({ width: 3, height: 1, palette: palette4 }), B.image({ width: 3, height: 1, codes: [2, 3, 6, 5] }), B.TRAILER);
  assert.deepEqual([...new Decoder(noClear).readNextFrame().buffer], [2, 3, 2]); // the last "3" does not fit

  // 5000 literals without a clear code: the table fills at 4096 and decoding goes on at 12 bits.
  const n = 5000;
  const pixels = Array.from({ length: n }, (_, i) => (i * 31 + (i >> 6)) & 0xff);
  const deferred = B.gif(
    B.header(),
    B.screen({ width: 100, height: 50, palette: B.testPalette(256) }),
    B.image({ width: 100, height: 50, minCodeSize: 8, indices: pixels }),
    B.TRAILER,
  );
  assert.deepEqual([...new Decoder(deferred).readNextFrame().buffer], pixels);

  // The last table entry, 4095: 3839 literals make entries 258 to 4095, entry 4095 being
  // literals 3837 and 3838; with the table full, codes still refer to it and to its neighbours.
  const lits = Array.from({ length: 3839 }, (_, i) => (i * 13 + (i >> 4)) & 0xff);
  const lastEntry = [256, ...lits, 4095, 4094, 4095, 257];
  const lastPixels = [...lits, lits[3837], lits[3838], lits[3836], lits[3837], lits[3837], lits[3838]];
  const full = B.gif(
    B.header(),
    B.screen({ width: lastPixels.length, height: 1, palette: B.testPalette(256) }),
    B.image({ width: lastPixels.length, height: 1, minCodeSize: 8, codes: lastEntry }),
    B.TRAILER,
  );
  assert.deepEqual([...new Decoder(full).readNextFrame().buffer], lastPixels);

  // Minimum code sizes 1 to 11 with literal streams, and up to 8 with an entry reuse.
  for (let size = 1; size <= 11; size++) {
    const colours = Math.min(1 << size, 256);
    const px = Array.from({ length: 300 }, (_, i) => (i * 5 + (i >> 3)) % colours);
    const g = B.gif(
      B.header(),
      B.screen({ width: 30, height: 10, palette: B.testPalette(256) }),
      B.image({ width: 30, height: 10, minCodeSize: size, indices: px }),
      B.TRAILER,
    );
    assert.deepEqual([...new Decoder(g).readNextFrame().buffer], px, `size ${size}`);
    const clear = 1 << size;
    // Two literals make entry clear+2; using it repeats them.
    const reuse = B.gif(
      B.header(),
      B.screen({ width: 6, height: 1, palette: B.testPalette(256) }),
      B.image({ width: 6, height: 1, minCodeSize: size, codes: [clear, 1, 0, clear + 2, clear + 2, clear + 1] }),
      B.TRAILER,
    );
    assert.deepEqual([...new Decoder(reuse).readNextFrame().buffer], [1, 0, 1, 0, 1, 0], `reuse size ${size}`);
  }
});

test('literal codes of 256 and above are refused with minimum code sizes 9 to 11', () => {
  for (const size of [9, 10, 11]) {
    const clear = 1 << size;
    const make = (codes) =>
      B.gif(B.header(), B.screen({ width: 3, height: 1, palette: B.testPalette(256) }), B.image({ width: 3, height: 1, minCodeSize: size, codes }), B.TRAILER);
    assert.deepEqual([...new Decoder(make([clear, 5, 255, 0, clear + 1])).readNextFrame().buffer], [5, 255, 0], `size ${size}`);
    for (const literal of [256, clear - 1]) {
      for (const at of [0, 1]) {
        const codes = at === 0 ? [clear, literal, 1, 2, clear + 1] : [clear, 1, literal, 2, clear + 1];
        const r = readAll(make(codes), null);
        assert.deepEqual([r.frames.length, r.reason], [0, 'invalid code in LZW stream'], `size ${size} literal ${literal} at ${at}`);
        // With RGBA output as well.
        assert.equal(readAll(make(codes), options({ rgba: true })).reason, 'invalid code in LZW stream');
      }
    }
  }
});

test('frames written by our Encoder read back exactly', () => {
  const pal = Buffer.from(B.bytes(B.testPalette(256)));
  const enc = new Encoder(23, 11, pal);
  enc.setRepeat(3);
  const written = [];
  const sizes = [2, 3, 16, 17, 200, 256];
  sizes.forEach((colours, k) => {
    const px = Buffer.from(Array.from({ length: 23 * 11 }, (_, i) => ((i * (k + 1) * 7) ^ (i >> 2)) % colours));
    const local = k % 2 ? Buffer.from(B.bytes(B.testPalette(colours).reverse())) : null;
    const f = Frame.fromIndexedPixels(23, 11, px, local, k === 2 ? 5 : null);
    f.delay = k * 10;
    f.dispose = k % 4;
    written.push({ px, local, transparent: k === 2 ? 5 : null, delay: k * 10, dispose: k % 4 });
    enc.addFrame(f);
  });
  const stream = enc.getBuffer();
  const d = new Decoder(stream);
  assert.deepEqual([d.width, d.height, d.loops], [23, 11, 3]);
  for (const w of written) {
    const f = d.readNextFrame();
    assert.deepEqual([...f.buffer], [...w.px]);
    assert.deepEqual([f.delay, f.dispose, f.transparent], [w.delay, w.dispose, w.transparent]);
    if (w.local) assert.deepEqual([...f.palette].slice(0, w.local.length), [...w.local]);
    else assert.equal(f.palette, null);
  }
  assert.equal(d.readNextFrame(), null);
});

// Past the trailer a decoder never reads its copy of the stream again and lets it go: the
// copy's memory is freed then, not at the next garbage collection (the decoder is still alive
// here, so nothing else could free it), and a loop that opens decoder after decoder reuses it.
// The WebAssembly build leaves that memory to the collector.
test('a decoder read to its end frees its copy of the input at once, and the caller\'s bytes stay as they were', {
  skip: process.env.GIFSMITH_FORCE_WASM === '1' && 'the WebAssembly build frees the copy with the decoder',
}, () => {
  const [w, h] = [256, 256];
  const pal = Buffer.from(B.bytes(B.testPalette(256)));
  const enc = new Encoder(w, h, pal);
  let s = 7;
  for (let k = 0; k < 16; k++) {
    const px = Buffer.alloc(w * h);
    for (let i = 0; i < px.length; i++) {
      s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
      px[i] = s & 255;
    }
    enc.addFrame(Frame.fromIndexedPixels(w, h, px));
  }
  const file = enc.getBuffer();
  const original = Buffer.from(file);
  assert.ok(file.length > 1 << 20, `the GIF is ${file.length} bytes`);
  const target = new Uint8Array(w * h);
  const ways = [
    ['new Decoder, nextFrameInfo', () => new Decoder(file), (d) => d.nextFrameInfo()],
    ['readInfo, readNextFrameInto', () => new DecodeOptions().readInfo(file), (d) => d.readNextFrameInto(target)],
  ];
  for (const [name, open, next] of ways) {
    const before = process.memoryUsage().arrayBuffers;
    const d = open();
    const opened = process.memoryUsage().arrayBuffers - before;
    assert.ok(opened >= file.length, `${name}: the copy counts ${opened} bytes`);
    let frames = 0;
    while (next(d) !== null) frames++;
    assert.equal(frames, 16, name);
    const left = process.memoryUsage().arrayBuffers - before;
    assert.ok(left < file.length / 4, `${name}: ${left} bytes still held after the end`);
    assert.deepEqual([d.readNextFrame(), d.nextFrameInfo(), d.width, d.height], [null, null, w, h], name);
    assert.ok(file.equals(original), `${name}: the caller's bytes changed`);
  }
});
