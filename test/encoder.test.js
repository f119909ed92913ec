'use strict';
// The Encoder class through its JavaScript API: the bytes it writes for the start of the
// stream, the looping extension and each frame, its refusals (and that a refused call leaves
// the stream exactly as it was), and the independence of the buffers it hands out.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { Encoder, Frame, Decoder, DecodeOptions, NeuQuant, DisposalMethod } = require('..');
const { parseGif, packCodes } = require('./support/gif_blocks');
const { decodeIndexed, randomBytes } = require('./support/frames');

function throwsWith(fn, message, code) {
  assert.throws(fn, (err) => {
    assert.ok(err instanceof Error, 'an Error is thrown');
    if (message instanceof RegExp) assert.match(err.message, message);
    else assert.equal(err.message, message);
    assert.equal(err.code, code);
    return true;
  });
}

const hex = (text) => Buffer.from(text.replace(/\s+/g, ''), 'hex');
const ascending = (count) => Buffer.from(Array.from({ length: count }, (_, i) => i & 0xff));
const indexed = (width, height, indices, palette, transparent) =>
  Frame.fromIndexedPixels(width, height, Buffer.from(indices), palette, transparent);

// The bytes the last addFrame or setRepeat appended: the difference between two results of
// getBuffer, each of which ends in the trailer.
function appended(before, after) {
  assert.deepEqual(after.subarray(0, before.length - 1), before.subarray(0, before.length - 1));
  assert.equal(after[after.length - 1], 0x3b);
  return after.subarray(before.length - 1, after.length - 1);
}

function appendedBy(encoder, call) {
  const before = encoder.getBuffer();
  assert.equal(call(), undefined);
  return appended(before, encoder.getBuffer());
}

describe('start of the stream', () => {
  test('a 1x1 encoder without a palette gives the 20-byte stream', () => {
    const gif = new Encoder(1, 1).getBuffer();
    assert.ok(Buffer.isBuffer(gif));
    assert.deepEqual(gif, Buffer.concat([Buffer.from('GIF89a'), hex('0100 0100 80 00 00 000000 000000 3b')]));
  });

  test('screen width and height are little-endian; 0 is accepted', () => {
    assert.deepEqual(new Encoder(0x1234, 0xabcd).getBuffer().subarray(6, 10), hex('3412 cdab'));
    assert.deepEqual(new Encoder(0, 0).getBuffer().subarray(6, 10), hex('0000 0000'));
    assert.deepEqual(new Encoder(65535, 65535).getBuffer().subarray(6, 10), hex('ffff ffff'));
  });

  test('global colour table size code and black filler follow the number of whole colours', () => {
    // [whole colours K, size code N]
    const cases = [
      [0, 0], [1, 0], [2, 0], [3, 1], [4, 1], [5, 2], [8, 2], [9, 3], [16, 3], [17, 4],
      [32, 4], [33, 5], [64, 5], [65, 6], [128, 6], [129, 7], [200, 7], [256, 7],
    ];
    for (const [colours, n] of cases) {
      const palette = randomBytes(3 * colours, colours + 1);
      const gif = parseGif(new Encoder(3, 2, palette).getBuffer());
      const entries = 2 ** (n + 1);
      assert.equal(gif.packed, 0x80 + n * 16 + n, `packed fields for ${colours} colours`);
      assert.equal(gif.background, 0);
      assert.equal(gif.aspect, 0);
      assert.deepEqual(
        gif.globalTable,
        Buffer.concat([palette, Buffer.alloc(3 * (entries - colours))]),
        `table for ${colours} colours`
      );
    }
  });

  test('edge palettes: 9 bytes, 768 bytes, a partial trailing colour', () => {
    const nine = hex('010203 040506 070809');
    let gif = new Encoder(1, 1, nine).getBuffer();
    assert.equal(gif[10], 0x91);
    assert.deepEqual(gif.subarray(13, 25), hex('010203 040506 070809 000000'));
    assert.equal(gif.length, 13 + 12 + 1);

    const full = randomBytes(768, 7);
    gif = new Encoder(1, 1, full).getBuffer();
    assert.equal(gif[10], 0xf7);
    assert.deepEqual(gif.subarray(13, 13 + 768), full);
    assert.equal(gif.length, 13 + 768 + 1);

    // The trailing byte of a 4-byte palette makes no colour and is not written.
    gif = new Encoder(1, 1, hex('0a0b0c0d')).getBuffer();
    assert.equal(gif[10], 0x80);
    assert.deepEqual(gif.subarray(13), hex('0a0b0c 000000 3b'));

    // Two bytes are not a colour: two black entries, and no global palette for frames.
    gif = new Encoder(1, 1, hex('0a0b')).getBuffer();
    assert.deepEqual(gif.subarray(10), hex('80 00 00 000000 000000 3b'));
  });

  test('769 and 770 bytes are 256 colours; 771 and more are refused', () => {
    for (const length of [769, 770]) {
      const palette = randomBytes(length, length);
      const encoder = new Encoder(1, 1, palette);
      const gif = encoder.getBuffer();
      assert.equal(gif[10], 0xf7);
      assert.deepEqual(gif.subarray(13, 13 + 768), palette.subarray(0, 768));
      assert.equal(gif.length, 13 + 768 + 1, 'the extra bytes are not written');
      assert.deepEqual(encoder.palette, palette, 'palette keeps every byte given');
    }
    for (const length of [771, 772, 1024, 100000]) {
      throwsWith(
        () => new Encoder(1, 1, Buffer.alloc(length)),
        'Failed to create a GIF Encoder: the image has too many colors',
        'GenericFailure'
      );
    }
  });

  test('a palette given as a view into a larger buffer covers only the view', () => {
    const backing = new Uint8Array([9, 9, 9, 1, 2, 3, 4, 5, 6, 9, 9]);
    const view = backing.subarray(3, 9);
    const encoder = new Encoder(1, 1, view);
    assert.deepEqual(encoder.getBuffer().subarray(10), hex('80 00 00 010203 040506 3b'));
    assert.deepEqual(encoder.palette, Buffer.from([1, 2, 3, 4, 5, 6]));
  });

  test('constructor arguments are converted strictly, left to right', () => {
    throwsWith(() => new Encoder(65536, 1), 'Failed to convert u32 to u16', 'GenericFailure');
    throwsWith(() => new Encoder(1, -1), 'Failed to convert u32 to u16', 'GenericFailure');
    throwsWith(() => new Encoder('1', 1), /^Failed to convert napi value String/, 'NumberExpected');
    throwsWith(() => new Encoder(), /^Failed to convert napi value Undefined/, 'NumberExpected');
    throwsWith(() => new Encoder(1, 1, [1, 2, 3]), 'Get TypedArray info failed', 'InvalidArg');
    throwsWith(() => new Encoder(1, 1, new Uint8ClampedArray(3)), /./, 'InvalidArg');
    // The width is looked at before the palette.
    throwsWith(() => new Encoder(65536, 1, Buffer.alloc(1000)), 'Failed to convert u32 to u16', 'GenericFailure');
  });
});

describe('palette, width and height properties', () => {
  test('palette is null without one, an empty Buffer for an empty one, else a copy of every byte', () => {
    assert.equal(new Encoder(1, 1).palette, null);
    assert.equal(new Encoder(1, 1, undefined).palette, null);
    assert.equal(new Encoder(1, 1, null).palette, null);
    const empty = new Encoder(1, 1, new Uint8Array(0)).palette;
    assert.ok(Buffer.isBuffer(empty));
    assert.equal(empty.length, 0);

    const source = Buffer.from([1, 2, 3, 4, 5]);
    const encoder = new Encoder(1, 1, source);
    source.fill(0);
    const first = encoder.palette;
    assert.ok(Buffer.isBuffer(first));
    assert.deepEqual(first, Buffer.from([1, 2, 3, 4, 5]), 'later changes to the source do not reach it');
    first.fill(7);
    assert.deepEqual(encoder.palette, Buffer.from([1, 2, 3, 4, 5]), 'each read is a fresh copy');
    assert.deepEqual(encoder.getBuffer().subarray(13, 19), hex('010203 000000'));
  });

  test('width and height read back the constructor values and cannot be assigned', () => {
    const encoder = new Encoder(37, 23);
    assert.equal(encoder.width, 37);
    assert.equal(encoder.height, 23);
    for (const name of ['width', 'height', 'palette']) {
      const descriptor = Object.getOwnPropertyDescriptor(Encoder.prototype, name);
      assert.equal(typeof descriptor.get, 'function', `${name} is an accessor`);
      assert.equal(descriptor.set, undefined, `${name} has no setter`);
    }
    assert.throws(() => {
      encoder.width = 5;
    }, TypeError);
    assert.throws(() => {
      encoder.height = 5;
    }, TypeError);
    assert.equal(encoder.width, 37);
    assert.equal(encoder.height, 23);
  });
});

describe('receivers', () => {
  test('members called on something that is not an Encoder are refused and change nothing', () => {
    const message = 'Failed to unwrap exclusive reference of `Encoder` type from napi value';
    const frame = indexed(1, 1, [0]);
    const decoder = new Decoder(new Encoder(1, 1, hex('010203')).getBuffer());
    const receivers = [{}, frame, decoder, new DecodeOptions(), new NeuQuant(1, 4, Buffer.alloc(4))];
    const get = (name) => Object.getOwnPropertyDescriptor(Encoder.prototype, name).get;
    for (const receiver of receivers) {
      throwsWith(() => Encoder.prototype.addFrame.call(receiver, frame), message, 'InvalidArg');
      throwsWith(() => Encoder.prototype.getBuffer.call(receiver), message, 'InvalidArg');
      throwsWith(() => Encoder.prototype.setRepeat.call(receiver, 1), message, 'InvalidArg');
      for (const name of ['palette', 'width', 'height']) {
        throwsWith(() => get(name).call(receiver), message, 'InvalidArg');
      }
    }
  });
});

describe('setRepeat', () => {
  const loopBlock = (count) =>
    Buffer.concat([hex('21 ff 0b'), Buffer.from('NETSCAPE2.0'), hex('03 01'), hex(count), hex('00')]);

  test('appends the looping extension with the loop count, or nothing for 0', () => {
    // [argument, loop count bytes, or null for no block]
    const cases = [
      [-1, '0000'], [-32768, '0000'], [-5, '0000'], [1, '0100'], [5, '0500'], [258, '0201'],
      [32767, 'ff7f'], [0, null],
      // A number is read as a signed 32-bit integer first: 2^32 - 1 is -1 and loops forever.
      [4294967295, '0000'], [2.9, '0200'], [NaN, null],
    ];
    for (const [repeat, count] of cases) {
      const encoder = new Encoder(1, 1);
      const bytes = appendedBy(encoder, () => encoder.setRepeat(repeat));
      assert.deepEqual(bytes, count === null ? Buffer.alloc(0) : loopBlock(count), `setRepeat(${repeat})`);
      if (count !== null) assert.equal(bytes.length, 19);
    }
  });

  test('values outside the signed 16-bit range and non-numbers are refused and append nothing', () => {
    const encoder = new Encoder(1, 1);
    const before = encoder.getBuffer();
    for (const repeat of [32768, -32769, 40000, 2147483647, -2147483648]) {
      throwsWith(() => encoder.setRepeat(repeat), 'Failed to convert i32 to i16', 'GenericFailure');
    }
    throwsWith(() => encoder.setRepeat('2'), /^Failed to convert napi value String/, 'NumberExpected');
    throwsWith(() => encoder.setRepeat(), /^Failed to convert napi value Undefined/, 'NumberExpected');
    throwsWith(() => encoder.setRepeat(null), /^Failed to convert napi value Null/, 'NumberExpected');
    assert.deepEqual(encoder.getBuffer(), before);
  });

  test('every call appends one more block at the current end of the stream', () => {
    const encoder = new Encoder(1, 1, hex('010203'));
    encoder.setRepeat(2);
    encoder.setRepeat(2);
    encoder.addFrame(indexed(1, 1, [0]));
    encoder.setRepeat(-1);
    const gif = parseGif(encoder.getBuffer());
    assert.deepEqual(
      gif.blocks.map((b) => b.kind + (b.kind === 'loop' ? b.loops : '')),
      ['loop2', 'loop2', 'gce', 'image', 'loop0']
    );
  });
});

describe('addFrame: the blocks of a frame', () => {
  test('a 1x1 indexed frame with the defaults gives the 43-byte GIF', () => {
    const encoder = new Encoder(1, 1, hex('ff0000'));
    const bytes = appendedBy(encoder, () => encoder.addFrame(indexed(1, 1, [0])));
    assert.deepEqual(bytes, hex('21 f9 04 04 0100 00 00   2c 0000 0000 0100 0100 00   02 02 44 01 00'));
    const gif = encoder.getBuffer();
    assert.equal(gif.length, 43);
    assert.deepEqual(gif.subarray(0, 19), hex('474946383961 0100 0100 80 00 00 ff0000 000000'));
    assert.equal(gif[42], 0x3b);
  });

  test('graphic control extension: disposal, user input, transparency flag, delay, index', () => {
    const encoder = new Encoder(2, 1, randomBytes(30, 3));
    const delays = [0, 1, 258, 65535];
    let k = 0;
    for (const dispose of [DisposalMethod.Any, DisposalMethod.Keep, DisposalMethod.Background, DisposalMethod.Previous]) {
      for (const userInput of [false, true]) {
        for (const transparent of [null, 0, 7, 255]) {
          const frame = indexed(2, 1, [1, 2], undefined, transparent);
          frame.dispose = dispose;
          frame.needsUserInput = userInput;
          frame.delay = delays[k++ % delays.length];
          const bytes = appendedBy(encoder, () => encoder.addFrame(frame));
          const packed = dispose * 4 + (userInput ? 2 : 0) + (transparent === null ? 0 : 1);
          const gce = Buffer.from([0x21, 0xf9, 0x04, packed, frame.delay & 0xff, frame.delay >> 8, transparent ?? 0, 0]);
          assert.deepEqual(bytes.subarray(0, 8), gce, `dispose ${dispose}, input ${userInput}, transparent ${transparent}`);
        }
      }
    }
  });

  test('image descriptor: placement, size, and local colour table flag and size', () => {
    const encoder = new Encoder(3, 2, hex('010203'));
    const frame = indexed(3, 2, [0, 0, 0, 0, 0, 0]);
    frame.left = 0x0102;
    frame.top = 0xfffe;
    let bytes = appendedBy(encoder, () => encoder.addFrame(frame));
    assert.deepEqual(bytes.subarray(8, 18), hex('2c 0201 feff 0300 0200 00'), 'no local table: packed 0');

    // [palette bytes, packed fields, the local colour table]
    const cases = [
      [hex(''), 0x80, hex('000000 000000')],
      [hex('0a0b'), 0x80, hex('000000 000000')],
      [hex('0a0b0c'), 0x80, hex('0a0b0c 000000')],
      [hex('0a0b0c0d'), 0x80, hex('0a0b0c 000000')],
      [hex('0a0b0c 0d0e0f 101112'), 0x81, hex('0a0b0c 0d0e0f 101112 000000')],
      [randomBytes(24, 5), 0x82, randomBytes(24, 5)],
      [randomBytes(27, 5), 0x83, Buffer.concat([randomBytes(27, 5), Buffer.alloc(21)])],
      [randomBytes(768, 9), 0x87, randomBytes(768, 9)],
      [randomBytes(770, 9), 0x87, randomBytes(768, 9)],
    ];
    for (const [palette, packed, table] of cases) {
      frame.setPalette(palette);
      bytes = appendedBy(encoder, () => encoder.addFrame(frame));
      assert.equal(bytes[17], packed, `packed fields for a ${palette.length}-byte palette`);
      assert.deepEqual(bytes.subarray(18, 18 + table.length), table, `table for a ${palette.length}-byte palette`);
    }
  });

  test('an interlaced frame with an 8-entry local palette has packed fields 0x82', () => {
    const encoder = new Encoder(2, 2);
    const frame = indexed(2, 2, [0, 1, 2, 3], randomBytes(24, 11));
    frame.interlaced = true;
    const gif = parseGif((encoder.addFrame(frame), encoder.getBuffer()));
    assert.equal(gif.frames[0].image.packed, 0x82);
  });

  test('top and left are not compared with the screen', () => {
    const encoder = new Encoder(1, 1, hex('010203'));
    const frame = indexed(1, 1, [0]);
    frame.left = 65535;
    frame.top = 2;
    encoder.addFrame(frame);
    const image = parseGif(encoder.getBuffer()).frames[0].image;
    assert.equal(image.left, 65535);
    assert.equal(image.top, 2);
  });

  test('the LZW minimum code size follows the largest index, not the palette', () => {
    // [indices, m]
    const cases = [
      [[], 2], [[0], 2], [[3, 0, 1], 2], [[4], 3], [[7, 1], 3], [[8], 4], [[0, 15], 4],
      [[16], 5], [[31], 5], [[32], 6], [[63], 6], [[64], 7], [[127], 7], [[128], 8],
      [[0, 0, 200, 0], 8], [[255], 8], [[1, 2, 130, 255, 3], 8],
    ];
    const palette = randomBytes(768, 1);
    for (const [indices, m] of cases) {
      const encoder = new Encoder(indices.length, 1);
      encoder.addFrame(indexed(indices.length, 1, indices, palette));
      const gif = encoder.getBuffer();
      assert.equal(parseGif(gif).frames[0].image.minCodeSize, m, `indices ${indices}`);
      if (indices.length > 0) assert.deepEqual(decodeIndexed(gif).frames[0].buffer, Buffer.from(indices));
    }
    // All zero indices with a full 256-colour palette: still 2.
    const encoder = new Encoder(16, 16);
    encoder.addFrame(indexed(16, 16, Buffer.alloc(256), palette));
    assert.equal(parseGif(encoder.getBuffer()).frames[0].image.minCodeSize, 2);
  });

  // Hand-worked code sequences. Clear code 2^m, end code 2^m + 1, first free code 2^m + 2; a
  // code is written one bit wider once a new string has been given the code 2^width, and the
  // end code is widened too when the next free code has reached 2^width by then.
  //
  // Ascending indices 0..n-1 (m = 8) never repeat a pair, so each index is its own code, and
  // the string that index j ends gets code 258 + j. Code 512 is given when index 254 is
  // written, so indices 0..254 go out at 9 bits and index 255 at 10. With n = 255 the last
  // code given is 511, the next free code is 512 at the end, and the end code takes 10 bits.
  const ascendingCodes = (n) => {
    const codes = [[256, 9]];
    for (let j = 0; j < n; ++j) codes.push([j, j <= 254 ? 9 : 10]);
    codes.push([257, n >= 255 ? 10 : 9]);
    return codes;
  };
  const lzwCases = [
    // One index: clear, 0, end, all at 3 bits.
    ['[0]', [0], 2, [[4, 3], [0, 3], [5, 3]]],
    // 0 0 0 0 0: strings 6 = "00" and 7 = "000"; at the end the next free code is 8 = 2^3, so
    // the end code is 4 bits wide.
    ['[0 x5]', [0, 0, 0, 0, 0], 2, [[4, 3], [0, 3], [6, 3], [6, 3], [5, 4]]],
    // 0 1 2 3: code 8 is given when 2 is written, so 3 and the end code take 4 bits.
    ['[0 1 2 3]', [0, 1, 2, 3], 2, [[4, 3], [0, 3], [1, 3], [2, 3], [3, 4], [5, 4]]],
    // 1 0 1 0 1 0: "10" = 6, "01" = 7, "101" = 8 (code 2^3: wider from here), then "10".
    ['[1 0 1 0 1 0]', [1, 0, 1, 0, 1, 0], 2, [[4, 3], [1, 3], [0, 3], [6, 3], [6, 4], [5, 4]]],
    ['ascending 0..128', ascending(129), 8, ascendingCodes(129)],
    ['ascending 0..253', ascending(254), 8, ascendingCodes(254)],
    ['ascending 0..254', ascending(255), 8, ascendingCodes(255)],
    ['ascending 0..255', ascending(256), 8, ascendingCodes(256)],
  ];
  for (const [name, indices, m, codes] of lzwCases) {
    test(`LZW stream of ${name} is the hand-worked one`, () => {
      const encoder = new Encoder(indices.length, 1);
      const palette = randomBytes(768, 2);
      encoder.addFrame(indexed(indices.length, 1, indices, palette));
      const image = parseGif(encoder.getBuffer()).frames[0].image;
      assert.equal(image.minCodeSize, m);
      assert.deepEqual(image.data, packCodes(codes));
    });
  }

  test('compressed data is cut into 255-byte sub-blocks with no empty block before the terminator', () => {
    // Ascending indices 0..n-1 take 9n + 18 bits while no code reaches 511: 224 indices are
    // 2034 bits (255 bytes), 225 indices 2043 bits (256 bytes).
    const palette = randomBytes(768, 3);
    for (const [n, framing] of [[224, [255]], [225, [255, 1]]]) {
      const encoder = new Encoder(n, 1);
      const before = encoder.getBuffer();
      encoder.addFrame(indexed(n, 1, ascending(n), palette));
      const bytes = appended(before, encoder.getBuffer());
      const data = bytes.subarray(8 + 10 + 768);
      assert.equal(data[0], 8);
      const total = framing.reduce((a, b) => a + b, 0);
      assert.equal(data.length, 1 + framing.length + total + 1, `${n} indices: sub-block bytes`);
      let at = 1;
      for (const length of framing) {
        assert.equal(data[at], length, `${n} indices: sub-block length`);
        at += 1 + length;
      }
      assert.equal(data[at], 0, 'block terminator');
      assert.deepEqual(parseGif(encoder.getBuffer()).frames[0].image.data, packCodes(ascendingCodes(n)));
    }
  });

  test('large noisy frames are framed in full sub-blocks and decode back to their indices', () => {
    for (const [w, h, below, seed] of [[512, 300, 256, 1], [301, 211, 5, 2], [640, 1, 256, 3]]) {
      const indices = randomBytes(w * h, seed, below);
      const encoder = new Encoder(w, h, randomBytes(768, seed));
      encoder.addFrame(Frame.fromIndexedPixels(w, h, indices));
      const gif = encoder.getBuffer();
      const lengths = parseGif(gif).frames[0].image.subBlockLengths;
      assert.ok(lengths.length > 1);
      assert.ok(lengths.slice(0, -1).every((l) => l === 255), 'all but the last sub-block are full');
      assert.ok(lengths[lengths.length - 1] >= 1 && lengths[lengths.length - 1] <= 255);
      assert.deepEqual(decodeIndexed(gif).frames[0].buffer, indices);
    }
  });
});

describe('addFrame: refusals leave the stream as it was', () => {
  function refusedUnchanged(encoder, argument, message, code) {
    const before = encoder.getBuffer();
    throwsWith(() => encoder.addFrame(argument), message, code);
    assert.deepEqual(encoder.getBuffer(), before, 'nothing was written');
  }

  test('an argument that is not a Frame of this module', () => {
    const encoder = new Encoder(1, 1, hex('010203'));
    const message = 'Failed to recover `Frame` type from napi value';
    const others = [
      {}, new Encoder(1, 1), new DecodeOptions(), new NeuQuant(1, 2, Buffer.alloc(0)),
      Object.create(Frame.prototype), undefined, null, 5, 'frame', Buffer.alloc(1),
    ];
    for (const other of others) refusedUnchanged(encoder, other, message, 'InvalidArg');
    assert.deepEqual(encoder.getBuffer(), new Encoder(1, 1, hex('010203')).getBuffer());
  });

  test('a frame whose size differs from the screen', () => {
    // [screen, frame size]
    const cases = [[[1, 1], [2, 2]], [[1, 1], [1, 2]], [[3, 2], [2, 3]], [[0, 0], [1, 1]], [[300, 200], [0, 0]]];
    for (const [[w, h], [fw, fh]] of cases) {
      const encoder = new Encoder(w, h, hex('010203'));
      const message = `Frame dimensions ${fw}x${fh} do not match encoder dimensions ${w}x${h}`;
      refusedUnchanged(encoder, indexed(fw, fh, Buffer.alloc(fw * fh)), message, 'GenericFailure');
      refusedUnchanged(encoder, Frame.fromRgba(fw, fh, Buffer.alloc(4 * fw * fh)), message, 'GenericFailure');
    }
  });

  test('a frame whose buffer no longer fits its size and format', () => {
    // [frame, its length in bytes, the length expected]
    const rgba = Frame.fromRgba(2, 2, Buffer.alloc(16));
    rgba.setBuffer(Buffer.alloc(15));
    const rgbaLong = Frame.fromRgba(2, 2, Buffer.alloc(16));
    rgbaLong.setBuffer(Buffer.alloc(17));
    const rgb = Frame.fromRgb(1, 2, Buffer.alloc(6));
    rgb.width = 2; // 2x2 RGB needs 12 bytes
    const idx = indexed(2, 2, [0, 0, 0, 0]);
    idx.setBuffer(new Uint8Array(0));
    // Four bytes are one RGBA pixel; they do not make a 1x2 RGBA frame, though they would be a
    // 2x2 indexed one.
    const grown = Frame.fromRgba(1, 1, Buffer.alloc(4));
    grown.height = 2;
    const cases = [[rgba, 15, 16], [rgbaLong, 17, 16], [rgb, 6, 12], [idx, 0, 4], [grown, 4, 8]];
    for (const [frame, actual, expected] of cases) {
      const encoder = new Encoder(frame.width, frame.height, hex('010203'));
      const before = encoder.getBuffer();
      assert.throws(
        () => encoder.addFrame(frame),
        (err) => {
          assert.equal(err.code, 'InvalidArg');
          assert.match(err.message, new RegExp(`\\b${actual}\\b`), 'the message gives the buffer length');
          assert.match(err.message, new RegExp(`\\b${expected}\\b`), 'the message gives the length expected');
          return true;
        }
      );
      assert.deepEqual(encoder.getBuffer(), before);
    }
  });

  test('a frame read without its pixels is refused like any short buffer', () => {
    const source = new Encoder(3, 2, hex('010203'));
    source.addFrame(indexed(3, 2, [0, 0, 0, 0, 0, 0]));
    const described = new Decoder(source.getBuffer()).nextFrameInfo();
    assert.equal(described.buffer.length, 0);
    const encoder = new Encoder(3, 2, hex('010203'));
    const before = encoder.getBuffer();
    assert.throws(() => encoder.addFrame(described), (err) => err.code === 'InvalidArg' && /\b6\b/.test(err.message));
    assert.deepEqual(encoder.getBuffer(), before);
  });

  test('a frame palette of more than 770 bytes', () => {
    const encoder = new Encoder(2, 1, hex('010203'));
    const message = 'Failed to write a frame: the image has too many colors';
    for (const frame of [indexed(2, 1, [0, 1], Buffer.alloc(771)), indexed(2, 1, [0, 1], Buffer.alloc(4000))]) {
      refusedUnchanged(encoder, frame, message, 'GenericFailure');
    }
    // An RGBA frame is written with the palette computed for it; one it carries is not checked.
    const rgba = Frame.fromRgba(2, 1, Buffer.alloc(8));
    rgba.setPalette(Buffer.alloc(771));
    encoder.addFrame(rgba);
  });

  test('a frame without a palette when the encoder has no whole global colour', () => {
    const message = 'Failed to write a frame: the GIF format requires a color palette but none was given';
    for (const palette of [undefined, new Uint8Array(0), hex('0102')]) {
      const encoder = new Encoder(1, 1, palette);
      refusedUnchanged(encoder, indexed(1, 1, [0]), message, 'GenericFailure');
      refusedUnchanged(encoder, indexed(1, 1, [0], undefined, 0), message, 'GenericFailure');
    }
    // One whole colour is enough.
    const encoder = new Encoder(1, 1, hex('010203'));
    encoder.addFrame(indexed(1, 1, [0]));
  });

  test('after a refused frame the encoder writes the next frame as if nothing had happened', () => {
    const encoder = new Encoder(2, 1);
    const reference = new Encoder(2, 1);
    assert.throws(() => encoder.addFrame(indexed(2, 1, [0, 1])), /requires a color palette/);
    assert.throws(() => encoder.addFrame(indexed(2, 1, [0, 1], Buffer.alloc(800))), /too many colors/);
    const good = indexed(2, 1, [1, 0], hex('102030 405060'), 1);
    good.delay = 7;
    encoder.addFrame(good);
    reference.addFrame(good);
    const gif = encoder.getBuffer();
    assert.deepEqual(gif, reference.getBuffer());
    // One graphic control extension per image, and it is the good frame's.
    const parsed = parseGif(gif);
    assert.equal(parsed.blocks.length, 2);
    assert.equal(parsed.frames[0].gce.delay, 7);
    assert.equal(parsed.frames[0].gce.transparent, 1);
  });
});

describe('getBuffer', () => {
  test('results are equal until something is written, and never share memory', () => {
    const encoder = new Encoder(2, 2, hex('010203 040506'));
    const a = encoder.getBuffer();
    const b = encoder.getBuffer();
    assert.deepEqual(a, b);
    a.fill(0xee);
    assert.notDeepEqual(b, a);
    assert.equal(b.subarray(0, 6).toString(), 'GIF89a', 'writing into one result leaves the other');
    assert.deepEqual(encoder.getBuffer(), b, 'and leaves the encoder');
    assert.equal(b[b.length - 1], 0x3b);
  });

  test('later results extend earlier ones: the earlier bytes without the trailer, the new blocks, the trailer', () => {
    const encoder = new Encoder(4, 3, randomBytes(48, 4));
    const frames = [
      indexed(4, 3, randomBytes(12, 1, 16)),
      Frame.fromRgba(4, 3, randomBytes(48, 2)),
      Frame.fromRgb(4, 3, randomBytes(36, 3)),
    ];
    let previous = encoder.getBuffer();
    const results = [previous];
    for (const frame of frames) {
      encoder.addFrame(frame);
      const next = encoder.getBuffer();
      // The new blocks are what a fresh encoder of the same screen writes for the frame.
      const fresh = new Encoder(4, 3, randomBytes(48, 4));
      const freshStart = fresh.getBuffer();
      fresh.addFrame(frame);
      assert.deepEqual(appended(previous, next), appended(freshStart, fresh.getBuffer()));
      previous = next;
      results.push(next);
      encoder.setRepeat(3);
      const withLoop = encoder.getBuffer();
      assert.equal(appended(previous, withLoop).length, 19);
      previous = withLoop;
    }
    // Every earlier result is still intact.
    assert.deepEqual(results[0], new Encoder(4, 3, randomBytes(48, 4)).getBuffer());
    assert.equal(decodeIndexed(encoder.getBuffer()).frames.length, 3);
  });

  test('a stream that moves to larger memory many times over keeps every byte written before', () => {
    // Frames of a few kilobytes to a third of a megabyte: the stream's memory is replaced by
    // larger memory again and again, the earlier memory released each time.
    const palette = randomBytes(768, 5);
    const encoder = new Encoder(300, 300, palette);
    const expected = [encoder.getBuffer().subarray(0, -1)];
    for (let i = 0; i < 24; i++) {
      const size = 300 * Math.min(300, 8 + i * 13);
      const pixels = Buffer.concat([randomBytes(size, 100 + i), Buffer.alloc(300 * 300 - size, i)]);
      const frame = indexed(300, 300, pixels);
      const fresh = new Encoder(300, 300, palette);
      const freshStart = fresh.getBuffer();
      fresh.addFrame(frame);
      expected.push(appended(freshStart, fresh.getBuffer()));
      encoder.addFrame(frame);
      if (i % 5 === 4) {
        const loop = new Encoder(1, 1);
        expected.push(appendedBy(loop, () => loop.setRepeat(i)));
        encoder.setRepeat(i);
      }
    }
    expected.push(Buffer.from([0x3b]));
    assert.deepEqual(encoder.getBuffer(), Buffer.concat(expected));
    assert.equal(decodeIndexed(encoder.getBuffer()).frames.length, 24);
  });
});
