'use strict';
// Frame objects: the four factories with their checks, the values a new frame starts with,
// the accessors and methods, and the copies that keep a frame apart from its caller.
const test = require('node:test');
const assert = require('node:assert/strict');
const { gif, throwsWith } = require('./helpers');

const { Frame, DisposalMethod } = gif;
const mismatch = { message: 'Buffer size mismatch', code: 'InvalidArg' };
const badSpeed = { message: 'Speed needs to be in the range 1-30', code: 'InvalidArg' };
const ramp = (n) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 7 + 3) & 255));

function assertFreshFrame(f, { width, height, buffer, palette = null, transparent = null }) {
  assert.ok(f instanceof Frame);
  assert.deepEqual(
    {
      delay: f.delay,
      dispose: f.dispose,
      transparent: f.transparent,
      needsUserInput: f.needsUserInput,
      top: f.top,
      left: f.left,
      width: f.width,
      height: f.height,
      interlaced: f.interlaced,
    },
    { delay: 1, dispose: DisposalMethod.Keep, transparent, needsUserInput: false, top: 0, left: 0, width, height, interlaced: false },
  );
  assert.deepEqual(f.buffer, Buffer.from(buffer));
  if (palette === null) assert.equal(f.palette, null);
  else assert.deepEqual(f.palette, Buffer.from(palette));
}

test('a factory-made frame starts with delay 1, Keep, no transparency, at 0,0, its pixels as given', () => {
  assertFreshFrame(Frame.fromRgba(2, 2, ramp(16)), { width: 2, height: 2, buffer: ramp(16) });
  assertFreshFrame(Frame.fromRgb(2, 2, ramp(12)), { width: 2, height: 2, buffer: ramp(12) });
  assertFreshFrame(Frame.fromIndexedPixels(2, 2, ramp(4)), { width: 2, height: 2, buffer: ramp(4) });
  assertFreshFrame(Frame.fromIndexedPixels(2, 2, ramp(4), ramp(5), 9), {
    width: 2, height: 2, buffer: ramp(4), palette: ramp(5), transparent: 9,
  });
  assertFreshFrame(Frame.fromHex(2, 1, ['#102030', '#40506070']), {
    width: 2, height: 1, buffer: [0x10, 0x20, 0x30, 0xff, 0x40, 0x50, 0x60, 0x70],
  });
});

test('factories check the byte count against width x height x bytes per pixel', () => {
  const cases = [
    // [factory, width, height, byte count, accepted]
    ['fromRgba', 2, 2, 16, true],
    ['fromRgba', 2, 2, 15, false],
    ['fromRgba', 2, 2, 17, false],
    ['fromRgba', 0, 0, 0, true],
    ['fromRgba', 0, 5, 0, true],
    ['fromRgba', 5, 0, 4, false],
    ['fromRgba', 1, 1, 3, false],
    ['fromRgb', 2, 2, 12, true],
    ['fromRgb', 2, 2, 16, false],
    ['fromRgb', 3, 1, 9, true],
    ['fromIndexedPixels', 2, 2, 4, true],
    ['fromIndexedPixels', 2, 2, 5, false],
    ['fromIndexedPixels', 3, 3, 0, false],
    ['fromIndexedPixels', 65535, 1, 65535, true],
  ];
  for (const [factory, width, height, count, accepted] of cases) {
    const call = () => Frame[factory](width, height, Buffer.alloc(count));
    if (accepted) assert.equal(call().buffer.length, count, `${factory} ${width}x${height} ${count}`);
    else throwsWith(call, mismatch, `${factory} ${width}x${height} ${count}`);
  }
});

test('the size arithmetic does not wrap: a product past 2^32 never matches a small buffer', () => {
  // Sizes whose byte count, reduced modulo 2^32, is a small number that a 32-bit product
  // would accept.
  const cases = [
    ['fromRgba', 32768, 32768, 4],
    ['fromRgba', 65535, 16385, 4],
    ['fromRgba', 65535, 65535, 4],
    ['fromRgb', 65535, 21846, 3],
    ['fromRgb', 65535, 65535, 3],
  ];
  for (const [factory, width, height, bpp] of cases) {
    const wrapped = Number((BigInt(width) * BigInt(height) * BigInt(bpp)) % 2n ** 32n);
    for (const count of [wrapped, 0, 4]) {
      if (count > 300000) continue;
      throwsWith(() => Frame[factory](width, height, Buffer.alloc(count)), mismatch, `${factory} ${width}x${height} with ${count} bytes`);
    }
  }
  throwsWith(() => Frame.fromIndexedPixels(65535, 65535, Buffer.alloc(1)), mismatch);
  throwsWith(() => Frame.fromHex(32768, 32768, []), mismatch);
  throwsWith(() => Frame.fromHex(65535, 65535, ['#000']), mismatch);
});

test('speed: 1 to 30 or absent, checked before the size', () => {
  for (const factory of ['fromRgba', 'fromRgb']) {
    const bpp = factory === 'fromRgba' ? 4 : 3;
    for (const speed of [1, 10, 30, null, undefined]) {
      assert.ok(Frame[factory](1, 1, Buffer.alloc(bpp), speed) instanceof Frame, `${factory} speed ${speed}`);
    }
    for (const speed of [0, 31, 255]) throwsWith(() => Frame[factory](1, 1, Buffer.alloc(bpp), speed), badSpeed);
    throwsWith(() => Frame[factory](1, 1, Buffer.alloc(bpp), 256), { message: 'Failed to convert u32 to u8', code: 'GenericFailure' });
    throwsWith(() => Frame[factory](1, 1, Buffer.alloc(bpp), '10'), { message: /^Failed to convert napi value String/, code: 'NumberExpected' });
    // Wrong in both: the speed is reported.
    throwsWith(() => Frame[factory](1, 1, Buffer.alloc(bpp - 1), 0), badSpeed);
    throwsWith(() => Frame[factory](65535, 65535, Buffer.alloc(0), 31), badSpeed);
  }
  assert.ok(Frame.fromHex(1, 1, ['#fff'], 30) instanceof Frame);
  throwsWith(() => Frame.fromHex(1, 1, ['#fff'], 0), badSpeed);
  throwsWith(() => Frame.fromHex(2, 2, ['#fff'], 31), badSpeed);
});

test('fromIndexedPixels relates nothing: indices, palette length and transparent are free', () => {
  const f = Frame.fromIndexedPixels(2, 1, Buffer.from([200, 255]), Buffer.alloc(3 * 300 + 1), 250);
  assert.deepEqual([...f.buffer], [200, 255]);
  assert.equal(f.palette.length, 901);
  assert.equal(f.transparent, 250);
  for (const absent of [null, undefined]) {
    const g = Frame.fromIndexedPixels(1, 1, Buffer.from([0]), absent, absent);
    assert.equal(g.palette, null);
    assert.equal(g.transparent, null);
  }
  assert.deepEqual(Frame.fromIndexedPixels(1, 1, Buffer.from([0]), new Uint8Array(0)).palette, Buffer.alloc(0));
  throwsWith(() => Frame.fromIndexedPixels(2, 2, Buffer.alloc(4), null, 300), { message: 'Failed to convert u32 to u8', code: 'GenericFailure' });
  throwsWith(() => Frame.fromIndexedPixels(2, 2, Buffer.alloc(4), [1, 2, 3]), { message: 'Get TypedArray info failed', code: 'InvalidArg' });
});

test('fromHex: one colour string per pixel; a bad string is reported even when the count is wrong too', () => {
  assert.equal(Frame.fromHex(2, 1, ['#fff', '#000']).buffer.length, 8);
  throwsWith(() => Frame.fromHex(2, 1, ['#fff', '#000', '#111']), mismatch);
  throwsWith(() => Frame.fromHex(2, 1, ['#fff']), mismatch);
  throwsWith(() => Frame.fromHex(2, 1, ['#fff', '#zzz']), { message: 'Failed to parse hex to RGBA: invalid digit found in string', code: 'GenericFailure' });
  throwsWith(() => Frame.fromHex(2, 1, ['#fff', '#zzz', '#000']), { message: 'Failed to parse hex to RGBA: invalid digit found in string', code: 'GenericFailure' });
  throwsWith(() => Frame.fromHex(2, 1, ['#12345']), { message: 'Invalid hex: 12345', code: 'InvalidArg' });
  assert.equal(Frame.fromHex(0, 0, []).buffer.length, 0);
  throwsWith(() => Frame.fromHex(1, 1, '#fff'), { message: 'Given napi value is not an array', code: 'InvalidArg' });
  // The same colours give the same bytes as hexToRgba.
  const colours = ['#abc', 'abcd', '#ABCDEF', '#12345678', '+1+2+3'];
  assert.deepEqual(Frame.fromHex(5, 1, colours).buffer, gif.hexToRgba(colours));
});

test('pixels are copied in: changing the source afterwards does not change the frame', () => {
  const makers = [
    (src) => Frame.fromRgba(1, 2, src),
    (src) => Frame.fromRgb(1, 2, src.subarray(0, 6)),
    (src) => Frame.fromIndexedPixels(8, 1, src, src),
    (src) => {
      const f = Frame.fromRgba(0, 0, Buffer.alloc(0));
      f.setBuffer(src);
      f.setPalette(src);
      return f;
    },
  ];
  for (const make of makers) {
    const src = ramp(8);
    const f = make(src);
    const pixels = [...f.buffer];
    const palette = f.palette && [...f.palette];
    src.fill(0);
    assert.deepEqual([...f.buffer], pixels);
    if (palette) assert.deepEqual([...f.palette], palette);
  }
});

test('buffer and palette are copied out: writing into them does not change the frame', () => {
  const f = Frame.fromIndexedPixels(2, 2, ramp(4), ramp(6));
  const b = f.buffer;
  const p = f.palette;
  b.fill(0xaa);
  p.fill(0xbb);
  assert.deepEqual(f.buffer, ramp(4));
  assert.deepEqual(f.palette, ramp(6));
  assert.notEqual(f.buffer.buffer, f.buffer.buffer);
});

test('accessors: accepted values read back, refused ones keep the old value', () => {
  const cases = [
    // [property, accepted [value, reads as], refused values]
    ['delay', [[0, 0], [65535, 65535], [7.9, 7]], [65536, -1, '1', null]],
    ['top', [[65535, 65535]], [65536]],
    ['left', [[65535, 65535]], [65536]],
    ['width', [[10, 10], [0, 0]], [65536]],
    ['height', [[10, 10]], [70000]],
    ['dispose', [[0, 0], [2, 2], [3, 3], [1.7, 1]], [4, -1, 'Keep', null]],
    ['transparent', [[255, 255], [0, 0], [null, null], [undefined, null]], [256, '0']],
    ['needsUserInput', [[true, true], [false, false]], [1, 'true', null]],
    ['interlaced', [[true, true], [false, false]], [0, undefined]],
  ];
  for (const [prop, accepted, refused] of cases) {
    const f = Frame.fromRgba(2, 2, ramp(16));
    for (const [value, readsAs] of accepted) {
      f[prop] = value;
      assert.equal(f[prop], readsAs, `${prop} = ${value}`);
    }
    const kept = f[prop];
    for (const value of refused) {
      assert.throws(() => {
        f[prop] = value;
      }, (e) => e instanceof Error && typeof e.code === 'string', `${prop} = ${String(value)}`);
      assert.equal(f[prop], kept, `${prop} kept after ${String(value)}`);
    }
    assert.deepEqual(f.buffer, ramp(16), `setting ${prop} leaves the pixels alone`);
  }
});

test('dispose refusals name the value', () => {
  const f = Frame.fromRgba(1, 1, ramp(4));
  for (const n of [4, -1]) {
    throwsWith(() => {
      f.dispose = n;
    }, { message: `value \`${n}\` does not match any variant of enum \`DisposalMethod\``, code: 'InvalidArg' });
  }
  f.dispose = DisposalMethod.Previous;
  assert.equal(f.dispose, 3);
});

test('setters are independent of one another: width and height may disagree with the buffer', () => {
  const f = Frame.fromRgba(2, 2, ramp(16));
  f.width = 10;
  f.height = 7;
  assert.equal(f.width, 10);
  assert.equal(f.height, 7);
  assert.deepEqual(f.buffer, ramp(16));
  f.setBuffer(ramp(3));
  assert.deepEqual(f.buffer, ramp(3));
  assert.equal(f.width, 10);
});

test('setBuffer takes any length, even none; setPalette removes the palette when absent', () => {
  const f = Frame.fromRgba(2, 2, ramp(16));
  for (const n of [0, 1, 5, 100000]) {
    assert.equal(f.setBuffer(ramp(n)), undefined);
    assert.deepEqual(f.buffer, ramp(n));
    assert.equal(f.width, 2);
    assert.equal(f.height, 2);
  }
  assert.equal(f.setPalette(ramp(7)), undefined);
  assert.deepEqual(f.palette, ramp(7));
  f.setPalette();
  assert.equal(f.palette, null);
  f.setPalette(ramp(3));
  f.setPalette(null);
  assert.equal(f.palette, null);
  f.setPalette(ramp(3));
  f.setPalette(undefined);
  assert.equal(f.palette, null);
  f.setPalette(new Uint8Array(0));
  assert.ok(Buffer.isBuffer(f.palette) && f.palette.length === 0, 'an empty palette is not absent');
  f.setPalette(Buffer.alloc(3000));
  assert.equal(f.palette.length, 3000, 'no maximum here');
});

test('a failed factory call makes no frame and a failed method changes nothing', () => {
  const f = Frame.fromIndexedPixels(1, 1, ramp(1), ramp(3));
  assert.throws(() => f.setBuffer('x'));
  assert.throws(() => f.setPalette(5));
  assert.deepEqual(f.buffer, ramp(1));
  assert.deepEqual(f.palette, ramp(3));
});

test('frames are independent records', () => {
  const a = Frame.fromRgba(1, 1, ramp(4));
  const b = Frame.fromRgba(1, 1, ramp(4));
  a.delay = 50;
  a.setBuffer(ramp(8));
  assert.equal(b.delay, 1);
  assert.deepEqual(b.buffer, ramp(4));
});

test('many frames can be made and dropped', () => {
  // Finalisers run as the garbage collector frees the wrappers; nothing accumulates by design.
  for (let i = 0; i < 2000; i++) {
    const f = Frame.fromRgba(16, 16, Buffer.alloc(1024, i & 255));
    assert.equal(f.buffer[1023], i & 255);
  }
});
