'use strict';
// DecodeOptions: defaults, every setter with its refusals, readInfo, and the independence of the
// decoders it makes from the options and from the caller's bytes.

const test = require('node:test');
const assert = require('node:assert/strict');
const { DecodeOptions, Decoder, ColorOutput, Encoder } = require('..');
const B = require('./helpers/gif-bytes');
const { options, readAll } = require('./helpers/decoding');

const palette4 = B.testPalette(4);

// A frame whose descriptor is width x height but whose LZW data spells only two pixels: reading
// it fails "image is too large" when the buffer exceeds the limit and "image truncated" after
// the buffer was made, so the reason shows on which side of the limit the frame fell without
// decoding megabytes.
function sizedFrame(width, height) {
  return B.gif(
    B.header(),
    B.screen({ width, height, palette: palette4 }),
    B.image({ width, height, indices: [1, 2] }),
    B.TRAILER,
  );
}

function limitOutcome(opts, width, height) {
  const r = readAll(sizedFrame(width, height), opts);
  return r.reason;
}

// A frame of 2 x 2 at left 5 on a 2 x 2 screen, without end code, followed by an unknown block
// introducer 0x2A: each default-off flag changes what reading it gives.
const flagProbe = B.gif(
  B.header(),
  B.screen({ width: 2, height: 2, palette: palette4 }),
  B.image({ left: 5, width: 2, height: 2, indices: [0, 1, 2, 3], lzw: { end: false } }),
  0x2a, 1, 0x55, 0,
  B.image({ width: 1, height: 1, indices: [3] }),
  B.TRAILER,
);

test('a new DecodeOptions decodes with indexed output, a 50,000,000-byte limit and every flag off', () => {
  const d = new DecodeOptions().readInfo(flagProbe);
  const f = d.readNextFrame();
  // Frame consistency off: the frame outside the screen is returned as it is. End code check
  // off: the missing end code is accepted. Skipping off: the buffer holds indices.
  assert.equal(f.left, 5);
  assert.deepEqual([...f.buffer], [0, 1, 2, 3]);
  // Unknown blocks refused.
  assert.throws(() => d.readNextFrame(), { message: 'Failed to get next frame info: unknown block type encountered' });

  // The default limit: 5000 x 10000 indices are exactly 50,000,000 bytes.
  assert.equal(limitOutcome(new DecodeOptions(), 5000, 10000), 'image truncated');
  assert.equal(limitOutcome(new DecodeOptions(), 5000, 10001), 'image is too large');
});

test('each flag setter switches its own check and nothing else', () => {
  const cases = [
    ['checkFrameConsistency', 0, 'frame descriptor is out-of-bounds'],
    ['checkLzwEndCode', 1, 'no end code in lzw stream'],
    ['allowUnknownBlocks', null, null],
  ];
  for (const [setter, failingCall, reason] of cases) {
    const o = new DecodeOptions();
    assert.equal(o[setter](true), undefined);
    const r = readAll(flagProbe, o);
    if (reason === null) {
      assert.equal(r.reason, null, setter);
      assert.equal(r.frames.length, 2, setter);
      assert.deepEqual([...r.frames[1].buffer], [3], setter);
    } else {
      assert.equal(r.reason, reason, setter);
      assert.equal(r.frames.length, failingCall, setter);
    }
    // Switching it off again restores the default.
    o[setter](false);
    assert.equal(readAll(flagProbe, o).reason, 'unknown block type encountered', setter);
  }
});

test('the boolean setters accept only booleans', () => {
  const o = new DecodeOptions();
  for (const setter of ['checkFrameConsistency', 'checkLzwEndCode', 'allowUnknownBlocks', 'skipFrameDecoding']) {
    for (const bad of [1, 0, 'true', null, undefined, {}]) {
      assert.throws(() => o[setter](bad), { code: 'BooleanExpected', message: /^Failed to convert napi value into/ }, `${setter}(${bad})`);
    }
  }
});

test('setMemoryLimit refuses values that read as 0 and keeps the previous limit', () => {
  const o = new DecodeOptions();
  assert.equal(o.setMemoryLimit(100), undefined);
  for (const bad of [0, 0.5, -0.5, NaN, Infinity, -Infinity, -0]) {
    assert.throws(() => o.setMemoryLimit(bad), { code: 'InvalidArg', message: 'Limit must be a positive non-zero integer' }, String(bad));
  }
  // Still 100: 10 x 10 indices fit exactly, 10 x 11 do not.
  assert.equal(limitOutcome(o, 10, 10), 'image truncated');
  assert.equal(limitOutcome(o, 10, 11), 'image is too large');

  // A refused value on fresh options leaves the default in force.
  const fresh = new DecodeOptions();
  assert.throws(() => fresh.setMemoryLimit(NaN));
  assert.equal(limitOutcome(fresh, 5000, 10001), 'image is too large');
});

test('setMemoryLimit: fractions truncate, a negative value removes the limit, a later value sets it again', () => {
  const o = new DecodeOptions();
  o.setMemoryLimit(100.9); // read as 100
  assert.equal(limitOutcome(o, 10, 10), 'image truncated');
  assert.equal(limitOutcome(o, 10, 11), 'image is too large');

  for (const negative of [-1, -1.5, -1e30]) {
    o.setMemoryLimit(negative);
    // No limit: a buffer far beyond the default is made (and found short of pixels).
    assert.equal(limitOutcome(o, 5000, 10001), 'image truncated', String(negative));
  }
  o.setMemoryLimit(1000);
  assert.equal(limitOutcome(o, 10, 100), 'image truncated');
  assert.equal(limitOutcome(o, 10, 101), 'image is too large');

  // Huge values are huge limits, not wrapped ones.
  o.setMemoryLimit(1e30);
  assert.equal(limitOutcome(o, 5000, 10001), 'image truncated');
});

test('setMemoryLimit refuses non-numbers', () => {
  const o = new DecodeOptions();
  assert.throws(() => o.setMemoryLimit('5'), { code: 'NumberExpected', message: /^Failed to convert napi value String/ });
  assert.throws(() => o.setMemoryLimit(), { code: 'NumberExpected', message: /^Failed to convert napi value Undefined/ });
  assert.throws(() => o.setMemoryLimit(10n), { code: 'NumberExpected' });
});

test('setColorOutput chooses the layout of the next decoders and refuses other numbers', () => {
  const gif = B.simpleGif({ width: 2, height: 1, indices: [1, 2] });
  const rgbaOf = (i) => [...palette4[i], 255];
  const o = new DecodeOptions();
  assert.equal(o.setColorOutput(ColorOutput.Rgba), undefined);
  assert.deepEqual([...o.readInfo(gif).readNextFrame().buffer], [...rgbaOf(1), ...rgbaOf(2)]);

  // Refused values leave Rgba in force.
  const refusals = [
    [2, { code: 'InvalidArg', message: 'value `2` does not match any variant of enum `ColorOutput`' }],
    [-1, { code: 'InvalidArg', message: 'value `-1` does not match any variant of enum `ColorOutput`' }],
    ['Rgba', { code: 'NumberExpected', message: /^Failed to convert napi value into enum `ColorOutput`\. NumberExpected, Failed to convert napi value String/ }],
    [undefined, { code: 'NumberExpected', message: /^Failed to convert napi value into enum `ColorOutput`\. / }],
  ];
  for (const [value, error] of refusals) {
    assert.throws(() => o.setColorOutput(value), error, String(value));
    assert.equal(o.readInfo(gif).readNextFrame().buffer.length, 8, String(value));
  }

  // Numbers are read as signed 32-bit integers: 1.7 is 1, 2^32 has low bits 0.
  o.setColorOutput(1.7);
  assert.deepEqual([...o.readInfo(gif).readNextFrame().buffer], [1, 2]);
  o.setColorOutput(4294967296);
  assert.equal(o.readInfo(gif).readNextFrame().buffer.length, 8);
  o.setColorOutput(ColorOutput.IndexedPixels);
  assert.deepEqual([...o.readInfo(gif).readNextFrame().buffer], [1, 2]);
});

test('readInfo checks the signature and needs a whole header part', () => {
  const o = new DecodeOptions();
  const rest = B.gif(B.screen({ width: 1, height: 1, palette: palette4 }), B.TRAILER);
  assert.throws(() => o.readInfo(Buffer.alloc(0)), { code: 'GenericFailure', message: 'Failed to create a GIF decoder: unexpected end of file' });
  for (const sig of ['GIF88a', 'GIF89b', 'GIF87A', 'gif89a', 'GIF90a', 'JFIF89']) {
    assert.throws(() => o.readInfo(B.gif(sig, rest)), { code: 'GenericFailure', message: 'Failed to create a GIF decoder: malformed GIF header' }, sig);
  }
  for (const sig of ['GIF87a', 'GIF89a']) {
    const d = o.readInfo(B.gif(sig, rest));
    assert.ok(d instanceof Decoder, sig);
    assert.equal(d.width, 1);
    assert.equal(d.readNextFrame(), null);
  }
});

test('readInfo accepts only Uint8Array views, and reads exactly the view', () => {
  const o = new DecodeOptions();
  const gif = B.simpleGif({ width: 2, height: 1, indices: [3, 1] });
  for (const bad of [new ArrayBuffer(8), new Uint16Array(gif.length), new Uint8ClampedArray(gif), [...gif], 'GIF89a', null, undefined]) {
    assert.throws(() => o.readInfo(bad), { code: 'InvalidArg' }, Object.prototype.toString.call(bad));
  }
  // A view into a larger buffer with junk on both sides covers only its own bytes.
  const big = Buffer.concat([Buffer.from('junk'), gif, Buffer.from('more junk')]);
  const view = new Uint8Array(big.buffer, big.byteOffset + 4, gif.length);
  assert.deepEqual([...o.readInfo(view).readNextFrame().buffer], [3, 1]);
  // A view that ends just before the trailer: the junk after it is not read.
  const short = new Uint8Array(big.buffer, big.byteOffset + 4, gif.length - 1);
  const d = o.readInfo(short);
  assert.deepEqual([...d.readNextFrame().buffer], [3, 1]);
  assert.throws(() => d.readNextFrame(), { message: 'Failed to get next frame info: unexpected end of file' });
});

test('members refuse a receiver that is not a DecodeOptions', () => {
  const d = new Decoder(B.simpleGif());
  const message = 'Failed to unwrap exclusive reference of `DecodeOptions` type from napi value';
  const calls = {
    readInfo: [B.simpleGif()],
    setMemoryLimit: [10],
    setColorOutput: [0],
    checkFrameConsistency: [true],
    checkLzwEndCode: [true],
    allowUnknownBlocks: [true],
    skipFrameDecoding: [true],
  };
  for (const [name, args] of Object.entries(calls)) {
    for (const receiver of [{}, d, null]) {
      assert.throws(() => DecodeOptions.prototype[name].apply(receiver, args), { message }, name);
    }
  }
});

test('the constructor ignores extra arguments', () => {
  const o = new DecodeOptions(1, 'x', {});
  assert.deepEqual([...o.readInfo(B.simpleGif({ width: 1, height: 1, indices: [2] })).readNextFrame().buffer], [2]);
});

test('decoders made by one DecodeOptions are independent of it and of each other', () => {
  const gif = B.gif(
    B.header(),
    B.screen({ width: 10, height: 10, palette: palette4 }),
    B.image({ width: 10, height: 10, indices: new Array(100).fill(2) }),
    B.image({ width: 10, height: 10, indices: new Array(100).fill(3) }),
    B.TRAILER,
  );
  const o = new DecodeOptions();
  const first = o.readInfo(gif);
  o.setColorOutput(ColorOutput.Rgba);
  o.setMemoryLimit(300);
  const second = o.readInfo(gif);
  o.setColorOutput(ColorOutput.IndexedPixels);
  o.setMemoryLimit(-1);

  // The first keeps indexed output and the default limit; the second has RGBA and 300 bytes.
  assert.equal(first.readNextFrame().buffer.length, 100);
  assert.equal(first.lineLength, 10);
  assert.throws(() => second.readNextFrame(), { message: 'Failed to get next frame info: image is too large' });
  assert.equal(second.lineLength, 40);
  // Reading one does not move the other.
  assert.deepEqual([...first.readNextFrame().buffer], new Array(100).fill(3));
  assert.equal(first.readNextFrame(), null);
  const third = o.readInfo(gif);
  assert.deepEqual([...third.readNextFrame().buffer], new Array(100).fill(2));
});

test('the decoder reads its own copy of the bytes given to readInfo', () => {
  const gif = B.simpleGif({ width: 3, height: 1, indices: [1, 2, 3] });
  const o = new DecodeOptions();
  const d = o.readInfo(gif);
  const first = o.readInfo(gif);
  assert.deepEqual([...first.nextFrameInfo().buffer], []);
  gif.fill(0); // after creation, and after a frame was reached
  assert.deepEqual([...d.readNextFrame().buffer], [1, 2, 3]);
  assert.equal(d.readNextFrame(), null);
  assert.equal(first.readNextFrame(), null);
});

test('skipFrameDecoding returns the compressed image data and reads everything else as usual', () => {
  // Interlaced frame at 1,2 with a local 2-colour table and a GCE, its LZW data cut into
  // sub-blocks of 3 bytes, with one byte past the end code in the last sub-block.
  const codes = B.literalCodes([1, 0, 1, 1, 0, 0], 2);
  const lzw = Buffer.concat([B.packCodes(codes, 2), Buffer.from([0xee])]);
  const local = [[9, 8, 7], [6, 5, 4]];
  const gif = B.gif(
    B.header(),
    B.screen({ width: 8, height: 8, palette: palette4 }),
    B.gce({ disposal: 2, delay: 7, transparent: 1, userInput: true }),
    B.imageDescriptor({ left: 1, top: 2, width: 3, height: 2, interlaced: true, palette: local }),
    B.imageData(2, { raw: lzw, chunk: 3 }),
    B.image({ left: 10, width: 1, height: 1, indices: [3] }),
    B.TRAILER,
  );
  for (const rgba of [false, true]) {
    const o = options({ rgba, skip: true });
    const d = o.readInfo(gif);
    const f = d.readNextFrame();
    assert.deepEqual([...f.buffer], [2, ...lzw], `rgba ${rgba}`);
    assert.deepEqual(
      [f.left, f.top, f.width, f.height, f.delay, f.dispose, f.transparent, f.needsUserInput],
      [1, 2, 3, 2, 7, 2, 1, true],
    );
    assert.deepEqual([...f.palette], [9, 8, 7, 6, 5, 4]);
    // The rows were not put in display order, so the frame still says it is interlaced.
    assert.equal(f.interlaced, true);
    // The frame outside the screen is returned: skipping does not switch on the frame check.
    const g = d.readNextFrame();
    assert.equal(g.left, 10);
    assert.deepEqual([...g.buffer], [2, ...B.packCodes(B.literalCodes([3], 2), 2)]);
    assert.equal(d.readNextFrame(), null);
  }
  // And the frame check does not switch on skipping.
  const checked = options({ consistency: true }).readInfo(gif);
  assert.deepEqual([...checked.readNextFrame().buffer], [1, 0, 1, 1, 0, 0]);

  // Switched off again, pixels come back.
  const o = options({ skip: true });
  o.skipFrameDecoding(false);
  assert.deepEqual([...o.readInfo(gif).readNextFrame().buffer], [1, 0, 1, 1, 0, 0]);
});

test('skipFrameDecoding: the memory limit applies to the compressed bytes', () => {
  // 600 data bytes in three sub-blocks: the frame's compressed form is 601 bytes.
  const raw = Buffer.alloc(600, 0x11);
  const gif = B.gif(
    B.header(),
    B.screen({ width: 1, height: 1, palette: palette4 }),
    B.imageDescriptor({ width: 1, height: 1 }),
    B.imageData(8, { raw }),
    B.TRAILER,
  );
  // The pixel buffer (1 byte) is not what is limited here.
  assert.equal(readAll(gif, options({ skip: true, limit: 601 })).frames[0].buffer.length, 601);
  assert.equal(readAll(gif, options({ skip: true, limit: 600 })).reason, 'image is too large');
  assert.equal(readAll(gif, options({ skip: true, limit: -1 })).frames[0].buffer.length, 601);
  // nextFrameInfo collects nothing, so the limit does not apply to it.
  assert.equal(readAll(gif, options({ skip: true, limit: 1 }), 'nextFrameInfo').reason, null);
});

test('skipFrameDecoding with the end code check refuses data without an end code', () => {
  const make = (end) =>
    B.gif(
      B.header(),
      B.screen({ width: 2, height: 1, palette: palette4 }),
      B.image({ width: 2, height: 1, indices: [1, 2], lzw: { end } }),
      B.TRAILER,
    );
  assert.equal(readAll(make(true), options({ skip: true, endCode: true })).reason, null);
  const r = readAll(make(false), options({ skip: true, endCode: true }));
  assert.deepEqual([r.frames.length, r.reason], [0, 'no end code in lzw stream']);
  // Without the check the data is returned as it is.
  assert.equal(readAll(make(false), options({ skip: true })).frames[0].buffer[0], 2);
});

test('skipFrameDecoding returns the data of frames without pixels too', () => {
  const gif = B.gif(
    B.header(),
    B.screen({ width: 2, height: 2, palette: palette4 }),
    B.image({ width: 0, height: 0, indices: [1] }),
    B.TRAILER,
  );
  const [f] = readAll(gif, options({ skip: true })).frames;
  assert.deepEqual([...f.buffer], [2, ...B.packCodes(B.literalCodes([1], 2), 2)]);
});

test('an encoder stream read with skipFrameDecoding decodes back through a hand-built GIF', () => {
  // The compressed data of each frame, wrapped into a new stream, gives the original pixels:
  // the bytes returned are exactly the frame's code stream.
  const pal = Buffer.from(B.bytes(B.testPalette(16)));
  const enc = new Encoder(7, 5, pal);
  const frames = [];
  for (let k = 0; k < 3; k++) {
    const px = Buffer.from(Array.from({ length: 35 }, (_, i) => (i * (k + 3)) % 16));
    frames.push(px);
    enc.addFrame(require('..').Frame.fromIndexedPixels(7, 5, px, null, null));
  }
  const stream = enc.getBuffer();
  const skipped = readAll(stream, options({ skip: true }));
  assert.equal(skipped.frames.length, 3);
  skipped.frames.forEach((f, k) => {
    const data = f.buffer;
    const rebuilt = B.gif(
      B.header(),
      B.screen({ width: 7, height: 5, palette: B.testPalette(16) }),
      B.imageDescriptor({ width: 7, height: 5 }),
      data[0],
      B.subBlocks(data.subarray(1)),
      B.TRAILER,
    );
    assert.deepEqual([...new Decoder(rebuilt).readNextFrame().buffer], [...frames[k]], `frame ${k}`);
  });
});
