'use strict';
// How the module's own members read their arguments and hand back their results: integer
// kinds, booleans, byte views, string arrays, optional values, the enumeration parameter,
// and Buffer and array results. (kinds.test.js covers the kinds that no export uses yet.)
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const { gif, root, throwsWith } = require('./helpers');

const { Frame, rgbaToHex, hexToRgba, indexedToRgba } = gif;
const frame = () => Frame.fromRgba(1, 1, Buffer.from([1, 2, 3, 4]));

const u16 = { message: 'Failed to convert u32 to u16', code: 'GenericFailure' };
const u8 = { message: 'Failed to convert u32 to u8', code: 'GenericFailure' };
const notNumber = (word) => ({ message: new RegExp(`^Failed to convert napi value ${word} `), code: 'NumberExpected' });

// [value, what an unsigned 16-bit parameter makes of it (a number, or the error)]
const U16_CASES = [
  [0, 0],
  [65535, 65535],
  [65536, u16],
  [-1, u16], // read as 4294967295
  [4294967295, u16],
  [4294967296 + 7, 7], // the low 32 bits
  [3.9, 3],
  [-0.5, 0],
  [NaN, 0],
  [Infinity, 0],
  [-Infinity, 0],
  ['5', notNumber('String')],
  [undefined, notNumber('Undefined')],
  [null, notNumber('Null')],
  [true, notNumber('Boolean')],
  [{}, notNumber('Object')],
  [new Number(5), notNumber('Object')],
  [[5], notNumber('Object')],
  [Symbol('x'), notNumber('Symbol')],
  [() => 5, notNumber('Function')],
  [5n, notNumber('BigInt')],
];

for (const prop of ['delay', 'top', 'left', 'width', 'height']) {
  test(`unsigned 16-bit: Frame.${prop}`, () => {
    for (const [value, expected] of U16_CASES) {
      const f = frame();
      f[prop] = 1234;
      if (typeof expected === 'number') {
        f[prop] = value;
        assert.equal(f[prop], expected, `${String(value)}`);
      } else {
        throwsWith(() => {
          f[prop] = value;
        }, expected);
        assert.equal(f[prop], 1234, `a refused ${String(value)} leaves the old value`);
      }
    }
  });
}

test('unsigned 16-bit: factory width and height', () => {
  for (const [value, expected] of U16_CASES) {
    if (typeof expected === 'number') {
      const f = Frame.fromIndexedPixels(value, 1, Buffer.alloc(expected));
      assert.equal(f.width, expected, String(value));
      assert.equal(Frame.fromIndexedPixels(1, value, Buffer.alloc(expected)).height, expected);
    } else {
      throwsWith(() => Frame.fromIndexedPixels(value, 1, Buffer.alloc(1)), expected);
      throwsWith(() => Frame.fromIndexedPixels(1, value, Buffer.alloc(1)), expected);
    }
  }
});

// [value, what an optional unsigned 8-bit parameter makes of it: a number, null (absent) or
// the error]
const OPT_U8_CASES = [
  [0, 0],
  [255, 255],
  [256, u8],
  [-1, u8],
  [1.9, 1],
  [NaN, 0],
  [4294967296 + 9, 9],
  [null, null],
  [undefined, null],
  ['1', notNumber('String')],
  [false, notNumber('Boolean')],
  [{}, notNumber('Object')],
];

test('optional unsigned 8-bit: Frame.transparent', () => {
  for (const [value, expected] of OPT_U8_CASES) {
    const f = frame();
    f.transparent = 7;
    if (expected === null || typeof expected === 'number') {
      f.transparent = value;
      assert.equal(f.transparent, expected, String(value));
    } else {
      throwsWith(() => {
        f.transparent = value;
      }, expected);
      assert.equal(f.transparent, 7);
    }
  }
});

test('optional unsigned 8-bit: the transparent argument of fromIndexedPixels and indexedToRgba', () => {
  const palette = Buffer.alloc(256 * 3);
  for (const [value, expected] of OPT_U8_CASES) {
    if (expected === null || typeof expected === 'number') {
      assert.equal(Frame.fromIndexedPixels(1, 1, Buffer.from([0]), null, value).transparent, expected, String(value));
      const alpha = indexedToRgba(Buffer.from([expected ?? 0]), palette, value)[3];
      assert.equal(alpha, expected === null ? 255 : 0, String(value));
    } else {
      throwsWith(() => Frame.fromIndexedPixels(1, 1, Buffer.from([0]), null, value), expected);
      throwsWith(() => indexedToRgba(Buffer.from([0]), palette, value), expected);
    }
  }
  // A missing argument is the same as undefined.
  assert.equal(Frame.fromIndexedPixels(1, 1, Buffer.from([0])).transparent, null);
  assert.equal(indexedToRgba(Buffer.from([0]), palette)[3], 255);
});

const notBoolean = { message: /^Failed to convert napi value into/, code: 'BooleanExpected' };

test('booleans: only true and false, nothing coerced', () => {
  for (const prop of ['interlaced', 'needsUserInput']) {
    const f = frame();
    f[prop] = true;
    assert.equal(f[prop], true);
    f[prop] = false;
    assert.equal(f[prop], false);
    for (const value of [1, 0, 'true', '', null, undefined, new Boolean(true), [], NaN]) {
      f[prop] = true;
      throwsWith(() => {
        f[prop] = value;
      }, notBoolean);
      assert.equal(f[prop], true, `${prop} keeps its value after ${String(value)}`);
    }
  }
});

test('optional booleans: undefined, null and a missing argument are absent (false)', () => {
  const opaque = Buffer.from([255, 0, 0, 255]);
  for (const absent of [undefined, null]) {
    assert.deepEqual(rgbaToHex(opaque, absent, absent), ['#FF0000']);
  }
  assert.deepEqual(rgbaToHex(opaque), ['#FF0000']);
  assert.deepEqual(rgbaToHex(opaque, true), ['#FF0000FF']);
  assert.deepEqual(rgbaToHex(opaque, false, true), ['#F00']);
  for (const value of [1, 'yes', {}, 0]) {
    throwsWith(() => rgbaToHex(opaque, value), notBoolean);
    throwsWith(() => rgbaToHex(opaque, false, value), notBoolean);
  }
});

test('byte views: Buffer, Uint8Array and views into part of a larger buffer cover exactly their bytes', () => {
  const backing = new ArrayBuffer(16);
  new Uint8Array(backing).forEach((_, i, a) => (a[i] = i * 16));
  const pooled = Buffer.from([9, 8, 7, 6]); // small Buffers sit at an offset inside a shared pool
  assert.ok(pooled.byteOffset > 0 || pooled.buffer.byteLength === 4);
  const cases = [
    [Buffer.from([1, 2, 3, 4]), ['#01020304']],
    [pooled, ['#09080706']],
    [new Uint8Array([5, 6, 7, 8]), ['#05060708']],
    [new Uint8Array(backing, 4, 8), ['#40506070', '#8090A0B0']],
    [new Uint8Array(backing, 12), ['#C0D0E0F0']],
    [new Uint8Array(backing, 16), []],
    [new Uint8Array(backing, 4, 0), []],
    [Buffer.from(backing).subarray(8, 12), ['#8090A0B0']],
    [new Uint8Array(new SharedArrayBuffer(4)), ['#00000000']],
  ];
  for (const [view, expected] of cases) {
    assert.deepEqual(rgbaToHex(view, true), expected, `offset ${view.byteOffset}, length ${view.length}`);
    const f = frame();
    f.setBuffer(view);
    assert.deepEqual([...f.buffer], [...view], 'copied in exactly');
  }
});

test('byte views: a Uint8Array over a detached buffer is an empty view', () => {
  const backing = new ArrayBuffer(8);
  const view = new Uint8Array(backing, 4, 4);
  structuredClone(backing, { transfer: [backing] });
  assert.equal(view.length, 0);
  assert.deepEqual(rgbaToHex(view), []);
});

test('byte views: other typed arrays are refused with their element type number', () => {
  const cases = [
    [Int8Array, 0],
    [Uint8ClampedArray, 2],
    [Int16Array, 3],
    [Uint16Array, 4],
    [Int32Array, 5],
    [Uint32Array, 6],
    [Float32Array, 7],
    [Float64Array, 8],
    [BigInt64Array, 9],
    [BigUint64Array, 10],
  ];
  for (const [Type, number] of cases) {
    const message = new RegExp(`Uint8Array.*\\b${number}\\b`);
    throwsWith(() => rgbaToHex(new Type(4)), { message, code: 'InvalidArg' });
    throwsWith(() => frame().setBuffer(new Type(4)), { message, code: 'InvalidArg' });
    throwsWith(() => Frame.fromRgb(1, 1, new Type(3)), { message, code: 'InvalidArg' });
  }
});

test('byte views: values that are not typed arrays fail with "Get TypedArray info failed"', () => {
  const backing = new ArrayBuffer(4);
  const failure = { message: 'Get TypedArray info failed', code: 'InvalidArg' };
  for (const value of [new DataView(backing), backing, new SharedArrayBuffer(4), [1, 2, 3, 4], 5, 'abcd', {}, null, undefined, true]) {
    throwsWith(() => rgbaToHex(value), failure);
    throwsWith(() => frame().setBuffer(value), failure);
  }
  // setPalette's argument is optional: null and undefined remove the palette instead.
  for (const value of [new DataView(backing), backing, [1, 2, 3], 0, '']) {
    const f = frame();
    f.setPalette(Buffer.from([1, 2, 3]));
    throwsWith(() => f.setPalette(value), failure);
    assert.deepEqual([...f.palette], [1, 2, 3]);
  }
});

const notArray = { message: 'Given napi value is not an array', code: 'InvalidArg' };
const notString = { message: /^(?!Given napi value is not an array)/, code: 'InvalidArg' };

test('string arrays: only arrays, every element a string', () => {
  class Colours extends Array {}
  const sparse = ['#fff'];
  sparse.length = 2;
  const cases = [
    ['#fff', notArray],
    [{ length: 1, 0: '#fff' }, notArray],
    [new Set(['#fff']), notArray],
    [null, notArray],
    [undefined, notArray],
    [7, notArray],
    [[], []],
    [['#fff'], [255, 255, 255, 255]],
    [Colours.from(['#000']), [0, 0, 0, 255]],
    [['#fff', 1], notString],
    [[1, '#fff'], notString],
    [['#fff', new String('#fff')], notString],
    [['#fff', null], notString],
    [sparse, notString],
    // The whole array is converted before any string is parsed.
    [['#zzz', 1], notString],
  ];
  for (const [value, expected] of cases) {
    if (Array.isArray(expected)) {
      assert.deepEqual([...hexToRgba(value)], expected);
    } else {
      throwsWith(() => hexToRgba(value), expected);
      throwsWith(() => Frame.fromHex(1, 1, value), expected);
    }
  }
});

test('string arrays: an exception thrown by an element getter reaches the caller unchanged', () => {
  const boom = new RangeError('from the getter');
  for (const index of [0, 1]) {
    const list = ['#fff', '#000'];
    Object.defineProperty(list, index, {
      get() {
        throw boom;
      },
    });
    for (const call of [() => hexToRgba(list), () => gif.hexToRgb(list), () => Frame.fromHex(2, 1, list)]) {
      assert.throws(call, (e) => e === boom);
    }
  }
  // A getter that returns a string is read like any element.
  const lazy = [];
  Object.defineProperty(lazy, 0, { get: () => '#123', enumerable: true });
  assert.deepEqual([...hexToRgba(lazy)], [0x11, 0x22, 0x33, 0xff]);
});

test('enumeration parameter: Frame.dispose takes numbers naming a DisposalMethod member', () => {
  const noMember = (n) => ({ message: `value \`${n}\` does not match any variant of enum \`DisposalMethod\``, code: 'InvalidArg' });
  const notNumberEnum = (word) => ({
    message: new RegExp(`^Failed to convert napi value into enum \`DisposalMethod\`\\. NumberExpected, Failed to convert napi value ${word}`),
    code: 'NumberExpected',
  });
  const cases = [
    [0, 0],
    [1, 1],
    [2, 2],
    [3, 3],
    [1.7, 1],
    [-0.9, 0],
    [NaN, 0],
    [4294967296 + 2, 2],
    [4, noMember(4)],
    [-1, noMember(-1)],
    [2147483648, noMember(-2147483648)],
    [4294967295, noMember(-1)],
    ['Keep', notNumberEnum('String')],
    ['1', notNumberEnum('String')],
    [undefined, notNumberEnum('Undefined')],
    [null, notNumberEnum('Null')],
    [gif.DisposalMethod, notNumberEnum('Object')],
  ];
  for (const [value, expected] of cases) {
    const f = frame();
    f.dispose = gif.DisposalMethod.Background;
    if (typeof expected === 'number') {
      f.dispose = value;
      assert.equal(f.dispose, expected, String(value));
    } else {
      throwsWith(() => {
        f.dispose = value;
      }, expected);
      assert.equal(f.dispose, 2, 'a refused value leaves the old one');
    }
  }
});

test('enumeration objects are only names for numbers: changing them changes nothing', () => {
  const saved = { ...gif.DisposalMethod };
  try {
    gif.DisposalMethod.Keep = 3;
    gif.DisposalMethod.Extra = 9;
    const f = frame();
    assert.equal(f.dispose, 1, 'a new frame is Keep, which is 1');
    throwsWith(() => {
      f.dispose = gif.DisposalMethod.Extra;
    }, { message: 'value `9` does not match any variant of enum `DisposalMethod`', code: 'InvalidArg' });
  } finally {
    delete gif.DisposalMethod.Extra;
    Object.assign(gif.DisposalMethod, saved);
  }
});

test('results: byte results are new, writable Buffers that share memory with nothing', () => {
  const f = Frame.fromIndexedPixels(2, 1, Buffer.from([0, 1]), Buffer.from([1, 2, 3, 4, 5, 6]));
  const producers = [
    () => hexToRgba(['#123', '#456']),
    () => gif.hexToRgb(['#123']),
    () => indexedToRgba(Buffer.from([1, 0]), Buffer.from([1, 2, 3, 4, 5, 6])),
    () => f.buffer,
    () => f.palette,
  ];
  for (const make of producers) {
    const a = make();
    const b = make();
    assert.ok(Buffer.isBuffer(a) && Buffer.isBuffer(b));
    assert.notEqual(a.buffer, b.buffer, 'two results have separate memory');
    assert.deepEqual(a, b);
    const before = [...b];
    a.fill(0xee);
    assert.deepEqual([...b], before, 'writing one result leaves the other alone');
    assert.deepEqual([...make()], before, 'and leaves the source alone');
  }
});

test('results: an empty byte result is a zero-length Buffer', () => {
  const empty = [
    hexToRgba([]),
    gif.hexToRgb([]),
    indexedToRgba(new Uint8Array(0), new Uint8Array(0)),
    Frame.fromRgba(0, 0, new Uint8Array(0)).buffer,
    (() => {
      const f = frame();
      f.setPalette(new Uint8Array(0));
      return f.palette;
    })(),
  ];
  for (const b of empty) {
    assert.ok(Buffer.isBuffer(b));
    assert.equal(b.length, 0);
  }
});

// indexedToRgba makes 4 bytes per index: 2^30 + 1 indices ask for a Buffer just above the
// 4 GiB that Node 20 allows. Needs about 5 GiB of memory for some seconds.
const bigEnough = os.freemem() > 12 * 2 ** 30 && !/asan/.test(process.env.LD_PRELOAD || '');
test('results: a Buffer above the runtime\'s limit throws the runtime\'s error and frees its bytes once', {
  skip: !bigEnough && 'needs 12 GiB of free memory and no sanitizer',
}, () => {
  const { constants } = require('node:buffer');
  const indices = Math.floor(constants.MAX_LENGTH / 4) + 1;
  const script = `
    const gif = require(${JSON.stringify(root)});
    let code = 'none';
    try { gif.indexedToRgba(Buffer.alloc(${indices}), Buffer.alloc(3)); } catch (e) { code = e.code; }
    setImmediate(() => { globalThis.gc && gc(); console.log(code, gif.rgbToHex(Buffer.from([1, 2, 3]))[0]); });
  `;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8', timeout: 240000 });
  assert.equal(r.signal, null, `the child died of ${r.signal}: ${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  // The WebAssembly build cannot address the 4 GiB result at all: its own out-of-memory error.
  const wasm = process.env.GIFSMITH_FORCE_WASM === '1';
  assert.equal(r.stdout.trim(), wasm ? 'GenericFailure #010203' : 'ERR_BUFFER_TOO_LARGE #010203');
});

test('results: strings come back as a plain array, numbers as numbers, absent values as null', () => {
  const list = rgbaToHex(Buffer.from([1, 2, 3, 255, 4, 5, 6, 255]));
  assert.ok(Array.isArray(list));
  assert.equal(Object.getPrototypeOf(list), Array.prototype);
  assert.deepEqual(list, ['#010203', '#040506']);
  const f = frame();
  assert.equal(typeof f.delay, 'number');
  assert.equal(typeof f.interlaced, 'boolean');
  assert.equal(f.transparent, null);
  assert.equal(f.palette, null);
});

test('fewer arguments than a member reads are undefined; more are ignored', () => {
  throwsWith(() => Frame.fromRgba(1, 1), { message: 'Get TypedArray info failed', code: 'InvalidArg' });
  throwsWith(() => Frame.fromRgba(), notNumber('Undefined'));
  assert.deepEqual(gif.rgbToHex(Buffer.from([1, 2, 3]), false, 'extra', {}), ['#010203']);
  const f = frame();
  f.setPalette(Buffer.from([1, 2, 3]));
  f.setPalette();
  assert.equal(f.palette, null);
});

test('arguments are converted left to right: the first bad one is reported', () => {
  throwsWith(() => Frame.fromRgba('w', -1, [], 999), notNumber('String'));
  throwsWith(() => Frame.fromRgba(1, -1, [], 999), u16);
  throwsWith(() => Frame.fromRgba(1, 1, [], 999), { message: 'Get TypedArray info failed', code: 'InvalidArg' });
  throwsWith(() => Frame.fromRgba(1, 1, Buffer.alloc(3), 999), u8);
  throwsWith(() => indexedToRgba(Buffer.from([5]), 'palette', 256), { message: 'Get TypedArray info failed', code: 'InvalidArg' });
  throwsWith(() => gif.indexedToHex(Buffer.from([5]), Buffer.alloc(3), 0, 'x', 'y'), notBoolean);
});
