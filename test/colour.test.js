'use strict';
// The six colour functions: hex strings from RGBA and RGB bytes, bytes from hex strings, and
// palette-indexed pixels expanded to RGBA bytes or hex strings.
const test = require('node:test');
const assert = require('node:assert/strict');
const { gif, throwsWith } = require('./helpers');

const { rgbaToHex, rgbToHex, hexToRgba, hexToRgb, indexedToRgba, indexedToHex } = gif;
const bytes = (...b) => Buffer.from(b);
const invalidHex = (body) => ({ message: `Invalid hex: ${body}`, code: 'InvalidArg' });
const badDigitRgba = { message: 'Failed to parse hex to RGBA: invalid digit found in string', code: 'GenericFailure' };
const badDigitRgb = { message: 'Failed to convert hex to rgba: invalid digit found in string', code: 'GenericFailure' };

// A small deterministic generator, so that failures repeat.
function* randomBytes(seed, count) {
  let x = seed >>> 0;
  for (let i = 0; i < count; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    yield x >>> 24;
  }
}
const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, '0');

test('rgbaToHex: alpha pair only when forced or not opaque; short form on request', () => {
  const cases = [
    // [bytes, forceAlpha, shorthand, expected]
    [[255, 0, 0, 255], undefined, undefined, ['#FF0000']],
    [[255, 0, 0, 255], true, undefined, ['#FF0000FF']],
    [[255, 0, 0, 128], false, undefined, ['#FF000080']],
    [[255, 0, 0, 128], true, undefined, ['#FF000080']],
    [[255, 0, 0, 255], undefined, true, ['#F00']],
    [[255, 0, 0, 255], true, true, ['#F00F']],
    [[17, 34, 51, 68], null, true, ['#1234']],
    [[171, 0, 0, 255], null, true, ['#AB0000']],
    [[17, 34, 51, 69], null, true, ['#11223345']],
    [[10, 11, 12, 0], false, false, ['#0A0B0C00']],
    [[0, 0, 0, 0, 255, 255, 255, 255, 1, 2, 3, 4], undefined, true, ['#0000', '#FFF', '#01020304']],
    [[], true, true, []],
  ];
  for (const [input, forceAlpha, shorthand, expected] of cases) {
    assert.deepEqual(rgbaToHex(Buffer.from(input), forceAlpha, shorthand), expected, `${input} ${forceAlpha} ${shorthand}`);
  }
});

test('rgbaToHex and rgbToHex refuse lengths that are not whole colours', () => {
  for (const n of [1, 2, 3, 5, 7, 9]) {
    throwsWith(() => rgbaToHex(Buffer.alloc(n)), { message: 'RGBA length must be a multiple of 4', code: 'InvalidArg' });
  }
  for (const n of [1, 2, 4, 5, 7]) {
    throwsWith(() => rgbToHex(Buffer.alloc(n)), { message: 'RGB length must be a multiple of 3', code: 'InvalidArg' });
  }
});

test('rgbToHex: two upper-case digits per component, short form on request', () => {
  const cases = [
    [[10, 11, 12], undefined, ['#0A0B0C']],
    [[0x11, 0x22, 0x33], true, ['#123']],
    [[0x11, 0x22, 0x34], true, ['#112234']],
    [[0, 0, 0, 255, 255, 255], true, ['#000', '#FFF']],
    [[0xab, 0xcd, 0xef], false, ['#ABCDEF']],
    [[], undefined, []],
  ];
  for (const [input, shorthand, expected] of cases) assert.deepEqual(rgbToHex(Buffer.from(input), shorthand), expected);
});

test('hex strings are formatted byte for byte like a straightforward reference', () => {
  const input = Buffer.from([...randomBytes(7, 4096)]);
  // Make every alpha value and the equal-digit pairs appear.
  for (let i = 0; i < 256; i++) input[4 * i + 3] = i;
  for (let i = 256; i < 512; i++) input.fill(0x11 * (i % 16), 4 * i, 4 * i + 4);
  const long = rgbaToHex(input);
  const forced = rgbaToHex(input, true);
  const short = rgbaToHex(input, false, true);
  for (let i = 0; i < input.length / 4; i++) {
    const [r, g, b, a] = input.subarray(4 * i, 4 * i + 4);
    const full = `#${hex2(r)}${hex2(g)}${hex2(b)}${hex2(a)}`;
    assert.equal(forced[i], full);
    assert.equal(long[i], a === 255 ? full.slice(0, 7) : full);
    const pairs = long[i].slice(1).match(/../g);
    assert.equal(short[i], pairs.every((p) => p[0] === p[1]) ? `#${pairs.map((p) => p[0]).join('')}` : long[i]);
  }
  const rgb = rgbToHex(input.subarray(0, 3 * 1000));
  for (let i = 0; i < 1000; i++) assert.equal(rgb[i], `#${[...input.subarray(3 * i, 3 * i + 3)].map(hex2).join('')}`);
});

test('hexToRgba and hexToRgb read back what rgbaToHex and rgbToHex write, long and short', () => {
  const input = Buffer.from([...randomBytes(11, 4000)]);
  assert.deepEqual(hexToRgba(rgbaToHex(input, true)), input);
  assert.deepEqual(hexToRgba(rgbaToHex(input, true, true)), input);
  assert.deepEqual(hexToRgba(rgbaToHex(input, false, true)), input);
  assert.deepEqual(hexToRgba(rgbaToHex(input).map((s) => s.toLowerCase())), input);
  const rgb = input.subarray(0, 3999);
  assert.deepEqual(hexToRgb(rgbToHex(rgb)), rgb);
  assert.deepEqual(hexToRgb(rgbToHex(rgb, true)), rgb);
});

test('hexToRgba: accepted forms', () => {
  const cases = [
    ['#abc', [0xaa, 0xbb, 0xcc, 0xff]],
    ['abc', [0xaa, 0xbb, 0xcc, 0xff]],
    ['##abc', [0xaa, 0xbb, 0xcc, 0xff]],
    ['####ABC', [0xaa, 0xbb, 0xcc, 0xff]],
    ['abcd', [0xaa, 0xbb, 0xcc, 0xdd]],
    ['#ABCDEF', [0xab, 0xcd, 0xef, 0xff]],
    ['#12345678', [0x12, 0x34, 0x56, 0x78]],
    ['#aBcDeF01', [0xab, 0xcd, 0xef, 0x01]],
    ['+1+2+3', [1, 2, 3, 0xff]],
    ['#+F+f+00a', [15, 15, 0, 10]],
  ];
  for (const [text, expected] of cases) assert.deepEqual([...hexToRgba([text])], expected, text);
  assert.deepEqual([...hexToRgba(['#000', '#fff0'])], [0, 0, 0, 255, 255, 255, 255, 0]);
  const empty = hexToRgba([]);
  assert.ok(Buffer.isBuffer(empty) && empty.length === 0);
});

test('hexToRgba: refused forms, with the body or the digit message', () => {
  const cases = [
    ['#12345', invalidHex('12345')],
    ['#', invalidHex('')],
    ['###', invalidHex('')],
    ['', invalidHex('')],
    ['#1', invalidHex('1')],
    ['#12', invalidHex('12')],
    ['1234567', invalidHex('1234567')],
    ['#123456789', invalidHex('123456789')],
    ['#ab#cd', invalidHex('ab#cd')], // only leading '#' are removed
    ['#ab#c', badDigitRgba],
    ['#é', invalidHex('é')], // two bytes of UTF-8
    ['#GG0000', badDigitRgba],
    ['#zzz', badDigitRgba],
    ['-1-2-3', badDigitRgba],
    ['1+2+3+', badDigitRgba], // a plus sign in second place
    ['# abcde', badDigitRgba],
    ['#abcde ', badDigitRgba],
    ['#abcdef ', invalidHex('abcdef ')],
    ['éa', badDigitRgba], // three bytes, not hexadecimal
    ['#ééa', invalidHex('ééa')], // five bytes
    ['#ab\u0000', badDigitRgba],
    ['0x1234', badDigitRgba],
  ];
  for (const [text, expected] of cases) throwsWith(() => hexToRgba([text]), expected, JSON.stringify(text));
});

test('hexToRgba: the first bad string decides, and nothing after it is looked at', () => {
  throwsWith(() => hexToRgba(['#zzz', '#1']), badDigitRgba);
  throwsWith(() => hexToRgba(['#abc', '#1', '#zzz']), invalidHex('1'));
  throwsWith(() => hexToRgba(['#abc', '#zzz', '#1']), badDigitRgba);
});

test('hexToRgb: three or six digits only, its own digit message', () => {
  const accepted = [
    ['#abc', [0xaa, 0xbb, 0xcc]],
    ['abcdef', [0xab, 0xcd, 0xef]],
    ['##010203', [1, 2, 3]],
    ['+f+f+f', [15, 15, 15]],
  ];
  for (const [text, expected] of accepted) assert.deepEqual([...hexToRgb([text])], expected, text);
  const refused = [
    ['#abcd', invalidHex('abcd')],
    ['#aabbccdd', invalidHex('aabbccdd')],
    ['', invalidHex('')],
    ['#12345', invalidHex('12345')],
    ['#GGG', badDigitRgb],
    ['éa', badDigitRgb],
    ['#-10000', badDigitRgb],
  ];
  for (const [text, expected] of refused) throwsWith(() => hexToRgb([text]), expected, text);
  assert.equal(hexToRgb([]).length, 0);
});

const PALETTE = bytes(10, 20, 30, 40, 50, 60);
const INDICES = bytes(1, 0, 1);

test('indexedToRgba: colours from the palette, alpha 0 only for the transparent index', () => {
  const cases = [
    // [transparent, expected]
    [undefined, [40, 50, 60, 255, 10, 20, 30, 255, 40, 50, 60, 255]],
    [null, [40, 50, 60, 255, 10, 20, 30, 255, 40, 50, 60, 255]],
    [0, [40, 50, 60, 255, 10, 20, 30, 0, 40, 50, 60, 255]],
    [1, [40, 50, 60, 0, 10, 20, 30, 255, 40, 50, 60, 0]],
    [2, [40, 50, 60, 255, 10, 20, 30, 255, 40, 50, 60, 255]], // beyond the palette: no pixel uses it
    [255, [40, 50, 60, 255, 10, 20, 30, 255, 40, 50, 60, 255]],
  ];
  for (const [transparent, expected] of cases) {
    assert.deepEqual([...indexedToRgba(INDICES, PALETTE, transparent)], expected, String(transparent));
  }
});

test('indexedToHex: the choices of rgbaToHex applied to the expanded pixels', () => {
  const cases = [
    // [transparent, forceAlpha, shorthand, expected]
    [undefined, undefined, undefined, ['#28323C', '#0A141E', '#28323C']],
    [undefined, true, undefined, ['#28323CFF', '#0A141EFF', '#28323CFF']],
    [1, false, undefined, ['#28323C00', '#0A141E', '#28323C00']],
    [1, true, undefined, ['#28323C00', '#0A141EFF', '#28323C00']],
    [0, null, null, ['#28323C', '#0A141E00', '#28323C']],
  ];
  for (const [transparent, forceAlpha, shorthand, expected] of cases) {
    assert.deepEqual(indexedToHex(INDICES, PALETTE, transparent, forceAlpha, shorthand), expected);
  }
  const grey = bytes(17, 34, 51);
  assert.deepEqual(indexedToHex(bytes(0), grey, undefined, false, true), ['#123']);
  assert.deepEqual(indexedToHex(bytes(0), grey, undefined, true, true), ['#123F']);
  assert.deepEqual(indexedToHex(bytes(0), grey, 0, false, true), ['#1230']);
});

test('both indexed functions decide alpha alike', () => {
  const palette = Buffer.from([...randomBytes(3, 256 * 3)]);
  const indices = Buffer.from([...randomBytes(5, 2000)]);
  for (const transparent of [undefined, 0, 7, 255]) {
    const rgba = indexedToRgba(indices, palette, transparent);
    assert.deepEqual(indexedToHex(indices, palette, transparent), rgbaToHex(rgba));
    assert.deepEqual(indexedToHex(indices, palette, transparent, true, true), rgbaToHex(rgba, true, true));
    for (let i = 0; i < indices.length; i++) {
      assert.equal(rgba[4 * i + 3], indices[i] === transparent ? 0 : 255);
    }
  }
});

test('indexed functions: no indices give an empty result, even with an empty palette', () => {
  const none = indexedToRgba(new Uint8Array(0), new Uint8Array(0));
  assert.ok(Buffer.isBuffer(none) && none.length === 0);
  assert.deepEqual(indexedToHex(new Uint8Array(0), new Uint8Array(0), 3, true, true), []);
});

test('indexed functions refuse an index whose palette entry is not wholly inside the palette', () => {
  const cases = [
    // [indices, palette length, refused index, colours]
    [[1], 4, 1, 1], // a 4-byte palette serves index 0 only
    [[0, 0, 1], 5, 1, 1],
    [[2], 6, 2, 2],
    [[0], 0, 0, 0],
    [[0], 2, 0, 0],
    [[255], 765, 255, 255],
  ];
  for (const [indices, length, index, colours] of cases) {
    const expected = {
      message: new RegExp(`\\b${index}\\b.*\\b${colours}\\b`),
      code: 'InvalidArg',
    };
    throwsWith(() => indexedToRgba(Buffer.from(indices), Buffer.alloc(length)), expected, `${indices} in ${length}`);
    throwsWith(() => indexedToHex(Buffer.from(indices), Buffer.alloc(length)), expected, `${indices} in ${length}`);
  }
  assert.deepEqual([...indexedToRgba(bytes(0), bytes(1, 2, 3, 4))], [1, 2, 3, 255]);
  assert.equal(indexedToRgba(bytes(255), Buffer.alloc(768)).length, 4);
});

test('the palette is read only inside its own view', () => {
  // The palette view ends one byte short of the next colour; the bytes after it are not used.
  const backing = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9]);
  const palette = backing.subarray(0, 5);
  throwsWith(() => indexedToRgba(bytes(1), palette), { message: /.+/, code: 'InvalidArg' });
  assert.deepEqual([...indexedToRgba(bytes(1), backing.subarray(3, 9))], [7, 8, 9, 255]);
});

test('transparent must fit in 8 bits; absent in three ways', () => {
  throwsWith(() => indexedToRgba(INDICES, PALETTE, 256), { message: 'Failed to convert u32 to u8', code: 'GenericFailure' });
  throwsWith(() => indexedToHex(INDICES, PALETTE, 256), { message: 'Failed to convert u32 to u8', code: 'GenericFailure' });
  const opaque = [...indexedToRgba(INDICES, PALETTE)];
  assert.deepEqual([...indexedToRgba(INDICES, PALETTE, null)], opaque);
  assert.deepEqual([...indexedToRgba(INDICES, PALETTE, undefined)], opaque);
});
