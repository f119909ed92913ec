'use strict';
// The NeuQuant class: the shape and order of the colour map it learns, the agreement of its
// five methods with one another, the nearest-colour search, mapPixel writing the chosen colour
// into the caller's array, and the refusals of values the quantiser cannot work with.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { NeuQuant, Encoder } = require('..');
const { rng, randomBytes } = require('./support/frames');

function throwsWith(fn, message, code) {
  assert.throws(fn, (err) => {
    assert.ok(err instanceof Error);
    if (message instanceof RegExp) assert.match(err.message, message);
    else assert.equal(err.message, message);
    assert.equal(err.code, code);
    return true;
  });
}

const distance = (a, b) => (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2 + (a[2] - b[2]) ** 2 + (a[3] - b[3]) ** 2;

// A smooth field with noise and a transparent band: many colours, unevenly spread.
function photoLike(width, height, seed) {
  const next = rng(seed);
  const out = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const p = 4 * (y * width + x);
      out[p] = Math.min(255, Math.floor((x * 255) / width + next() * 20));
      out[p + 1] = Math.min(255, Math.floor((y * 255) / height + next() * 20));
      out[p + 2] = Math.floor(128 + 100 * Math.sin((x + y) / 9) + next() * 10) & 0xff;
      out[p + 3] = y < height / 8 ? 0 : 255;
    }
  }
  return out;
}

// [name, pixel bytes]
const inputs = [
  ['no pixels', Buffer.alloc(0)],
  ['three bytes (no whole pixel)', Buffer.from([1, 2, 3])],
  ['seven bytes (one whole pixel)', Buffer.from([9, 8, 7, 6, 5, 4, 3])],
  ['one colour', Buffer.alloc(4000, 0x80)],
  ['noise', randomBytes(4 * 5000, 3)],
  ['photo-like', photoLike(96, 64, 4)],
];

describe('colour map', () => {
  for (const [name, pixels] of inputs) {
    test(`${name}: full map of the requested size, ascending green, methods agreeing`, () => {
      for (const [factor, colours] of [[1, 256], [10, 256], [3, 1], [1, 2], [30, 16], [2, 1000]]) {
        const quantiser = new NeuQuant(factor, colours, pixels);
        const rgba = quantiser.colorMapRgba();
        const rgb = quantiser.colorMapRgb();
        assert.ok(Buffer.isBuffer(rgba) && Buffer.isBuffer(rgb));
        assert.equal(rgba.length, 4 * colours);
        assert.equal(rgb.length, 3 * colours);
        for (let i = 0; i < colours; ++i) {
          const entry = quantiser.lookup(i);
          assert.ok(Buffer.isBuffer(entry));
          assert.deepEqual(entry, rgba.subarray(4 * i, 4 * i + 4), `lookup(${i}) is entry ${i} of the map`);
          assert.deepEqual(rgb.subarray(3 * i, 3 * i + 3), rgba.subarray(4 * i, 4 * i + 3));
          if (i > 0) assert.ok(rgba[4 * i + 1] >= rgba[4 * i - 3], `green never decreases (entry ${i})`);
        }
        assert.equal(quantiser.lookup(colours), null);
        assert.equal(quantiser.lookup(4294967295), null);
      }
    });
  }

  test('every result is a fresh copy', () => {
    const quantiser = new NeuQuant(1, 8, photoLike(16, 16, 1));
    const before = Buffer.from(quantiser.colorMapRgba());
    quantiser.colorMapRgba().fill(1);
    quantiser.colorMapRgb().fill(2);
    quantiser.lookup(3).fill(3);
    assert.deepEqual(quantiser.colorMapRgba(), before);
  });

  test('the same input trains the same map', () => {
    const pixels = photoLike(64, 48, 9);
    for (const factor of [1, 10]) {
      assert.deepEqual(new NeuQuant(factor, 256, pixels).colorMapRgba(), new NeuQuant(factor, 256, pixels).colorMapRgba());
    }
  });

  test('bytes after the last whole pixel are ignored', () => {
    const pixels = photoLike(20, 20, 2);
    const padded = Buffer.concat([pixels, Buffer.from([255, 0, 255])]);
    assert.deepEqual(new NeuQuant(1, 64, padded).colorMapRgba(), new NeuQuant(1, 64, pixels).colorMapRgba());
  });

  test('a few colours, alpha included, are learned', () => {
    const colours = [[200, 10, 10, 255], [10, 200, 10, 255], [10, 10, 200, 255], [200, 10, 10, 0]];
    const next = rng(1);
    const pixels = Buffer.from(Array.from({ length: 20000 }, () => colours[Math.floor(next() * 4)]).flat());
    for (const [factor, count] of [[1, 4], [10, 16], [30, 256]]) {
      const quantiser = new NeuQuant(factor, count, pixels);
      for (const colour of colours) {
        const entry = quantiser.lookup(quantiser.indexOf(Uint8Array.from(colour)));
        for (let c = 0; c < 4; ++c) {
          assert.ok(Math.abs(entry[c] - colour[c]) <= 1, `factor ${factor}, ${count} colours: ${colour} learned as ${[...entry]}`);
        }
      }
    }
  });

  test('the largest colour count, 65536, is accepted', () => {
    const quantiser = new NeuQuant(1, 65536, photoLike(32, 32, 3));
    assert.equal(quantiser.colorMapRgba().length, 4 * 65536);
    assert.notEqual(quantiser.lookup(65535), null);
    assert.equal(quantiser.lookup(65536), null);
  });
});

describe('search', () => {
  test('indexOf finds an entry as near as any in the map', () => {
    // The walk out from the green index stops only once the green difference alone cannot
    // beat the best distance found, so no entry it skips can be nearer.
    for (const [name, pixels] of inputs) {
      for (const colours of [256, 17]) {
        const quantiser = new NeuQuant(1, colours, pixels);
        const map = quantiser.colorMapRgba();
        const entries = Array.from({ length: colours }, (_, i) => map.subarray(4 * i, 4 * i + 4));
        const queries = [...entries, ...Array.from({ length: 300 }, (_, k) => randomBytes(4, 1000 + k))];
        for (const q of [[0, 0, 0, 0], [255, 255, 255, 255], [0, 255, 0, 255], [255, 0, 255, 0]]) queries.push(Uint8Array.from(q));
        for (const query of queries) {
          const index = quantiser.indexOf(query);
          assert.ok(Number.isInteger(index) && index >= 0 && index < colours);
          const best = Math.min(...entries.map((e) => distance(e, query)));
          assert.equal(distance(entries[index], query), best, `${name}, ${colours} colours, pixel ${[...query]}`);
        }
      }
    }
  });

  test('mapPixel writes the chosen entry into the caller array and returns undefined', () => {
    const quantiser = new NeuQuant(1, 64, photoLike(40, 30, 5));
    for (let k = 0; k < 200; ++k) {
      const pixel = randomBytes(4, k);
      const expected = quantiser.lookup(quantiser.indexOf(pixel));
      assert.equal(quantiser.mapPixel(pixel), undefined);
      assert.deepEqual(pixel, expected);
    }
    // A view into a larger array: only its own four bytes change.
    const backing = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    const view = backing.subarray(3, 7);
    const expected = quantiser.lookup(quantiser.indexOf(Uint8Array.from([4, 5, 6, 7])));
    quantiser.mapPixel(view);
    assert.deepEqual([...backing], [1, 2, 3, ...expected, 8, 9, 10]);
  });
});

describe('refusals', () => {
  const pixels = photoLike(8, 8, 1);

  test('sample factors below 1 and colour counts of 0 or above 65536 are refused', () => {
    for (const factor of [0, -1, -2147483648, 4294967295]) {
      throwsWith(() => new NeuQuant(factor, 256, pixels), /-?\d+/, 'InvalidArg');
    }
    for (const count of [0, 65537, 4294967295]) {
      throwsWith(() => new NeuQuant(1, count, pixels), new RegExp(`\\b${count}\\b`), 'InvalidArg');
    }
    throwsWith(() => new NeuQuant(0, 256, pixels), /\b0\b/, 'InvalidArg');
  });

  test('a pixel that is not exactly 4 bytes is refused, and mapPixel leaves it alone', () => {
    const quantiser = new NeuQuant(1, 16, pixels);
    for (const length of [0, 1, 3, 5, 8]) {
      const pixel = Uint8Array.from({ length }, (_, i) => i + 1);
      throwsWith(() => quantiser.indexOf(pixel), new RegExp(`\\b${length}\\b`), 'InvalidArg');
      throwsWith(() => quantiser.mapPixel(pixel), new RegExp(`\\b${length}\\b`), 'InvalidArg');
      assert.deepEqual([...pixel], Array.from({ length }, (_, i) => i + 1));
    }
  });

  test('arguments are converted strictly and in order', () => {
    throwsWith(() => new NeuQuant(1, 256), 'Get TypedArray info failed', 'InvalidArg');
    throwsWith(() => new NeuQuant(1, 256, [1, 2, 3, 4]), 'Get TypedArray info failed', 'InvalidArg');
    throwsWith(() => new NeuQuant(1, '256', pixels), /^Failed to convert napi value String/, 'NumberExpected');
    throwsWith(() => new NeuQuant(undefined, 256, pixels), /^Failed to convert napi value Undefined/, 'NumberExpected');
    // The colour count is converted before the pixels are looked at.
    throwsWith(() => new NeuQuant(1, 'x', 5), /^Failed to convert napi value String/, 'NumberExpected');
    const quantiser = new NeuQuant(1, 16, pixels);
    throwsWith(() => quantiser.indexOf([1, 2, 3, 4]), 'Get TypedArray info failed', 'InvalidArg');
    throwsWith(() => quantiser.mapPixel(), 'Get TypedArray info failed', 'InvalidArg');
    throwsWith(() => quantiser.lookup('1'), /^Failed to convert napi value String/, 'NumberExpected');
  });

  test('methods called on something that is not a NeuQuant are refused', () => {
    const message = 'Failed to unwrap exclusive reference of `NeuQuant` type from napi value';
    const pixel = new Uint8Array(4);
    for (const receiver of [{}, new Encoder(1, 1)]) {
      throwsWith(() => NeuQuant.prototype.colorMapRgb.call(receiver), message, 'InvalidArg');
      throwsWith(() => NeuQuant.prototype.colorMapRgba.call(receiver), message, 'InvalidArg');
      throwsWith(() => NeuQuant.prototype.indexOf.call(receiver, pixel), message, 'InvalidArg');
      throwsWith(() => NeuQuant.prototype.lookup.call(receiver, 0), message, 'InvalidArg');
      throwsWith(() => NeuQuant.prototype.mapPixel.call(receiver, pixel), message, 'InvalidArg');
    }
  });
});
