'use strict';
// Every parameter and result kind of the calling frame, through the test-only probe addon
// (test/probe), which has one member per kind, including the kinds that no export of the
// module uses yet: unsigned and signed 32-bit, signed 16- and 64-bit, the ColorOutput
// enumeration and optional byte sequences.
const test = require('node:test');
const assert = require('node:assert/strict');
const { throwsWith, loadProbe } = require('./helpers');

const probe = loadProbe();

const generic = (message) => ({ message, code: 'GenericFailure' });
const notNumber = (word) => ({ message: new RegExp(`^Failed to convert napi value ${word} `), code: 'NumberExpected' });
const NOT_NUMBERS = [
  ['5', 'String'],
  [undefined, 'Undefined'],
  [null, 'Null'],
  [false, 'Boolean'],
  [{}, 'Object'],
  [Symbol('s'), 'Symbol'],
  [Math.max, 'Function'],
  [1n, 'BigInt'],
];

// [kind, [value, expected number or error] ...]
const INTEGER_KINDS = {
  u8: [[0, 0], [255, 255], [256, generic('Failed to convert u32 to u8')], [-1, generic('Failed to convert u32 to u8')], [3.9, 3], [NaN, 0], [2 ** 32 + 200, 200]],
  u16: [[65535, 65535], [65536, generic('Failed to convert u32 to u16')], [-1, generic('Failed to convert u32 to u16')], [3.9, 3], [NaN, 0], [Infinity, 0]],
  u32: [[0, 0], [4294967295, 4294967295], [-1, 4294967295], [4294967296, 0], [2 ** 32 + 5, 5], [7.99, 7], [NaN, 0], [-Infinity, 0]],
  i16: [
    [4294967295, -1],
    [-32768, -32768],
    [32767, 32767],
    [32768, generic('Failed to convert i32 to i16')],
    [-32769, generic('Failed to convert i32 to i16')],
    [40000, generic('Failed to convert i32 to i16')],
    [4294967296 - 32768, -32768],
    [-3.9, -3],
    [NaN, 0],
  ],
  i32: [[4294967295, -1], [2147483648, -2147483648], [-2147483648, -2147483648], [2147483647, 2147483647], [-7.5, -7], [2 ** 32 + 3, 3], [NaN, 0], [Infinity, 0]],
};

for (const [kind, cases] of Object.entries(INTEGER_KINDS)) {
  test(`integer kind ${kind}: range and reading`, () => {
    for (const [value, expected] of cases) {
      if (typeof expected === 'number') assert.equal(probe[kind](value), expected, `${kind}(${value})`);
      else throwsWith(() => probe[kind](value), expected);
    }
    for (const [value, word] of NOT_NUMBERS) throwsWith(() => probe[kind](value), notNumber(word));
    throwsWith(() => probe[kind](), notNumber('Undefined'));
  });
}

test('integer kind i64: whole numbers, fractions cut toward zero, non-finite as 0', () => {
  const cases = [
    [0, '0'],
    [-1, '-1'],
    [2 ** 32, '4294967296'],
    [2 ** 53, '9007199254740992'],
    [-(2 ** 53), '-9007199254740992'],
    [-1.5, '-1'],
    [1.5, '1'],
    [NaN, '0'],
    [Infinity, '0'],
    [-Infinity, '0'],
  ];
  for (const [value, expected] of cases) assert.deepEqual(probe.i64(value), [expected], String(value));
  for (const [value, word] of NOT_NUMBERS) throwsWith(() => probe.i64(value), notNumber(word));
});

test('boolean and optional boolean kinds', () => {
  assert.equal(probe.boolean(true), true);
  assert.equal(probe.boolean(false), false);
  for (const value of [0, 1, 'true', null, undefined, new Boolean(false)]) {
    throwsWith(() => probe.boolean(value), { message: /^Failed to convert napi value into/, code: 'BooleanExpected' });
  }
  assert.equal(probe.optBool(true), true);
  assert.equal(probe.optBool(null), null);
  assert.equal(probe.optBool(undefined), null);
  assert.equal(probe.optBool(), null);
  throwsWith(() => probe.optBool(0), { message: /^Failed to convert napi value into/, code: 'BooleanExpected' });
});

test('optional unsigned 8-bit kind: absent comes back as null', () => {
  assert.equal(probe.optU8(0), 0);
  assert.equal(probe.optU8(255), 255);
  assert.equal(probe.optU8(null), null);
  assert.equal(probe.optU8(undefined), null);
  assert.equal(probe.optU8(), null);
  throwsWith(() => probe.optU8(256), generic('Failed to convert u32 to u8'));
  throwsWith(() => probe.optU8('1'), notNumber('String'));
});

test('byte sequence kind: the view is exactly the array\'s bytes, whatever its offset', () => {
  const backing = new ArrayBuffer(32);
  const all = new Uint8Array(backing);
  all.forEach((_, i) => (all[i] = i));
  for (const [offset, length] of [[0, 32], [0, 0], [5, 3], [31, 1], [32, 0], [16, 16]]) {
    const view = new Uint8Array(backing, offset, length);
    assert.equal(probe.viewLength(view), length);
    assert.deepEqual([...probe.bytes(view)], [...all.subarray(offset, offset + length)], `offset ${offset}`);
  }
  const result = probe.bytes(new Uint8Array(backing, 8, 4));
  result[0] = 99;
  assert.equal(all[8], 8, 'the result is a copy, not the caller\'s memory');
});

test('optional byte sequence kind', () => {
  assert.equal(probe.optBytes(null), null);
  assert.equal(probe.optBytes(undefined), null);
  assert.equal(probe.optBytes(), null);
  const empty = probe.optBytes(new Uint8Array(0));
  assert.ok(Buffer.isBuffer(empty) && empty.length === 0, 'an empty sequence is not absent');
  assert.deepEqual([...probe.optBytes(Buffer.from([1, 2]))], [1, 2]);
  throwsWith(() => probe.optBytes([1, 2]), { message: 'Get TypedArray info failed', code: 'InvalidArg' });
  throwsWith(() => probe.optBytes(new Int8Array(2)), { message: /Uint8Array.*\b0\b/, code: 'InvalidArg' });
});

test('string array kind keeps every string whole, in order', () => {
  const texts = ['', 'a', 'é', '日本語', 'a\u0000b', 'x'.repeat(100000), '\u{1F600}'];
  assert.deepEqual(probe.strings(texts), texts);
  assert.deepEqual(probe.strings([]), []);
  throwsWith(() => probe.strings('abc'), { message: 'Given napi value is not an array', code: 'InvalidArg' });
  throwsWith(() => probe.strings(['a', 1]), { message: /.+/, code: 'InvalidArg' });
});

test('ColorOutput enumeration: numbers only, low 32 bits, fractions cut', () => {
  const cases = [
    [0, 0],
    [1, 1],
    [1.7, 1],
    [4294967296, 0],
    [4294967297, 1],
    [NaN, 0],
    [5, { message: 'value `5` does not match any variant of enum `ColorOutput`', code: 'InvalidArg' }],
    [-1, { message: 'value `-1` does not match any variant of enum `ColorOutput`', code: 'InvalidArg' }],
    [2, { message: 'value `2` does not match any variant of enum `ColorOutput`', code: 'InvalidArg' }],
    [
      'Rgba',
      {
        message: /^Failed to convert napi value into enum `ColorOutput`\. NumberExpected, Failed to convert napi value String/,
        code: 'NumberExpected',
      },
    ],
  ];
  for (const [value, expected] of cases) {
    if (typeof expected === 'number') assert.equal(probe.colorOutput(value), expected, String(value));
    else throwsWith(() => probe.colorOutput(value), expected);
  }
  probe.ColorOutput.Rgba = 1;
  assert.equal(probe.colorOutput(0), 0, 'the module looks at numbers, not at the exported object');
});

test('arguments: left to right, missing ones are undefined, extra ones ignored', () => {
  assert.equal(probe.pair(3, true), 1003);
  assert.equal(probe.pair(3, false, 'extra', 4), 3);
  throwsWith(() => probe.pair('x', 'y'), notNumber('String'));
  throwsWith(() => probe.pair(300, 'y'), generic('Failed to convert u32 to u8'));
  throwsWith(() => probe.pair(3, 'y'), { message: /^Failed to convert napi value into/, code: 'BooleanExpected' });
  throwsWith(() => probe.pair(3), { message: /^Failed to convert napi value into/, code: 'BooleanExpected' });
});

test('class-instance arguments: only instances of their own class', () => {
  const { Alpha, Beta } = probe;
  const a = new Alpha(5);
  const b = new Beta();
  assert.equal(b.take(a), 5);
  assert.equal(b.take(a, null), 5);
  assert.equal(b.take(a, new Alpha(2)), 7);
  assert.equal(b.seen, 7);
  const refused = { message: 'Failed to recover `Alpha` type from napi value', code: 'InvalidArg' };
  for (const wrong of [b, {}, Object.create(a), Alpha.prototype, 5, 'a', undefined, null]) {
    throwsWith(() => b.take(wrong), refused);
  }
  for (const wrong of [b, {}, 5]) throwsWith(() => b.take(a, wrong), refused);
  assert.equal(b.seen, 7, 'a refused call changed nothing');
});
