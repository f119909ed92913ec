'use strict';
// The shape of the exports: order, kinds, property descriptors of every class member, and the
// class without a constructor of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const { gif, throwsWith, loadProbe, missing } = require('./helpers');

const PLAIN = ['rgbaToHex', 'rgbToHex', 'hexToRgba', 'hexToRgb', 'indexedToRgba', 'indexedToHex', 'ColorOutput', 'DisposalMethod'];
const CLASSES = ['Encoder', 'Decoder', 'DecodeOptions', 'Frame', 'NeuQuant'];

// Every class's members in registration order: 'static', 'method', 'get' (getter only) or
// 'get/set'. The constructor is not listed.
const MEMBERS = {
  Encoder: [['addFrame', 'method'], ['getBuffer', 'method'], ['palette', 'get'], ['setRepeat', 'method'], ['width', 'get'], ['height', 'get']],
  NeuQuant: [['colorMapRgb', 'method'], ['colorMapRgba', 'method'], ['indexOf', 'method'], ['lookup', 'method'], ['mapPixel', 'method']],
  Frame: [
    ['buffer', 'get'], ['fromHex', 'static'], ['fromIndexedPixels', 'static'], ['fromRgb', 'static'], ['fromRgba', 'static'],
    ['palette', 'get'], ['setBuffer', 'method'], ['setPalette', 'method'], ['delay', 'get/set'], ['dispose', 'get/set'],
    ['transparent', 'get/set'], ['needsUserInput', 'get/set'], ['top', 'get/set'], ['left', 'get/set'], ['width', 'get/set'],
    ['height', 'get/set'], ['interlaced', 'get/set'],
  ],
  DecodeOptions: [
    ['allowUnknownBlocks', 'method'], ['checkFrameConsistency', 'method'], ['checkLzwEndCode', 'method'], ['readInfo', 'method'],
    ['setColorOutput', 'method'], ['setMemoryLimit', 'method'], ['skipFrameDecoding', 'method'],
  ],
  Decoder: [
    ['bgColor', 'get'], ['bufferSize', 'get'], ['globalPalette', 'get'], ['height', 'get'], ['lineLength', 'get'], ['loops', 'get'],
    ['nextFrameInfo', 'method'], ['palette', 'get'], ['readNextFrame', 'method'], ['readNextFrameInto', 'method'], ['width', 'get'],
  ],
};

test('the plain exports come first, in their fixed order, then only classes', () => {
  const keys = Object.keys(gif);
  assert.deepEqual(keys.slice(0, PLAIN.length), PLAIN);
  const rest = keys.slice(PLAIN.length);
  assert.ok(rest.length >= 1 && rest.includes('Frame'), `classes after the plain exports: ${rest}`);
  for (const name of rest) {
    assert.ok(CLASSES.includes(name), `${name} is one of the five classes`);
    assert.equal(typeof gif[name], 'function');
  }
  assert.equal(new Set(rest).size, rest.length);
});

test('all five classes are exported', { skip: missing(...CLASSES) }, () => {
  assert.deepEqual(Object.keys(gif).slice(PLAIN.length).sort(), [...CLASSES].sort());
});

test('the six functions are plain functions named by their export names', () => {
  for (const name of PLAIN.slice(0, 6)) {
    assert.equal(typeof gif[name], 'function');
    assert.equal(gif[name].name, name);
    assert.ok(!('prototype' in gif[name]) || typeof gif[name].prototype === 'object');
  }
});

test('the enumerations are plain objects of numbers in member order, with no reverse mapping', () => {
  assert.deepEqual(Object.entries(gif.ColorOutput), [['Rgba', 0], ['IndexedPixels', 1]]);
  assert.deepEqual(Object.entries(gif.DisposalMethod), [['Any', 0], ['Keep', 1], ['Background', 2], ['Previous', 3]]);
  assert.equal(gif.ColorOutput[0], undefined);
  assert.equal(Object.getPrototypeOf(gif.DisposalMethod), Object.prototype);
  assert.ok(!Object.isFrozen(gif.ColorOutput));
  const d = Object.getOwnPropertyDescriptor(gif.DisposalMethod, 'Previous');
  assert.deepEqual(d, { value: 3, writable: true, enumerable: true, configurable: true });
});

for (const [cls, members] of Object.entries(MEMBERS)) {
  test(`${cls}: members in registration order with their descriptors`, { skip: missing(cls) }, () => {
    const C = gif[cls];
    const statics = members.filter(([, kind]) => kind === 'static').map(([name]) => name);
    const instance = members.filter(([, kind]) => kind !== 'static').map(([name]) => name);
    assert.deepEqual(Object.getOwnPropertyNames(C.prototype), ['constructor', ...instance]);
    assert.deepEqual(
      Object.getOwnPropertyNames(C).filter((n) => !['length', 'name', 'arguments', 'caller', 'prototype'].includes(n)),
      statics,
    );
    assert.equal(C.prototype.constructor, C);
    for (const [name, kind] of members) {
      const d = Object.getOwnPropertyDescriptor(kind === 'static' ? C : C.prototype, name);
      if (kind === 'static') {
        // napi_static alone: neither writable, enumerable nor configurable.
        assert.equal(typeof d.value, 'function', name);
        assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
      } else if (kind === 'method') {
        assert.equal(typeof d.value, 'function', name);
        assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], name);
      } else {
        assert.equal(typeof d.get, 'function', name);
        assert.equal(typeof d.set, kind === 'get/set' ? 'function' : 'undefined', name);
        assert.deepEqual([d.enumerable, d.configurable], [true, true], name);
        assert.ok(!('value' in d), `${name} is an accessor, not a data property`);
      }
    }
  });
}

test('static methods cannot be replaced or deleted', () => {
  const { Frame } = gif;
  const original = Frame.fromRgba;
  // This file is strict; the Function bodies below are not.
  assert.throws(() => {
    Frame.fromRgba = () => null;
  }, TypeError);
  assert.throws(() => delete Frame.fromRgba, TypeError);
  assert.equal(new Function('C', 'C.fromRgba = null; return delete C.fromRgba;')(Frame), false);
  assert.equal(Frame.fromRgba, original);
});

test('a getter without a setter refuses assignment in strict mode and ignores it otherwise', () => {
  const frame = gif.Frame.fromRgba(1, 1, Buffer.from([1, 2, 3, 4]));
  assert.throws(() => {
    frame.buffer = Buffer.alloc(4);
  }, TypeError);
  assert.throws(() => {
    frame.palette = Buffer.alloc(3);
  }, TypeError);
  new Function('f', 'f.buffer = null; f.palette = Buffer.alloc(3);')(frame);
  assert.deepEqual([...frame.buffer], [1, 2, 3, 4]);
  assert.equal(frame.palette, null);
});

test('Frame has no constructor: new Frame() throws an Error without code, factories still work', () => {
  const { Frame } = gif;
  const message = 'Class contains no `constructor`, can not new it!';
  for (const attempt of [
    () => new Frame(),
    () => new Frame(1, 1, Buffer.alloc(4)),
    () => Frame(),
    () => Reflect.construct(Frame, []),
    () => new (class extends Frame {})(),
  ]) {
    throwsWith(attempt, { message, code: undefined });
  }
  const frame = Frame.fromRgba(1, 1, Buffer.alloc(4));
  assert.ok(frame instanceof Frame);
  assert.equal(Object.getPrototypeOf(frame), Frame.prototype);
  assert.deepEqual(Object.keys(frame), [], 'no own properties: everything is on the prototype');
});

test('a class constructor called without new is refused and wraps nothing', () => {
  const { Alpha } = loadProbe();
  const before = Object.getOwnPropertySymbols(globalThis).length;
  for (const call of [() => Alpha(1), () => Alpha.call({}, 1), () => Alpha.call(globalThis, 1)]) {
    throwsWith(call, { message: 'Class constructor `Alpha` cannot be invoked without `new`', code: 'InvalidArg' });
  }
  assert.equal(Object.getOwnPropertySymbols(globalThis).length, before);
  // globalThis did not become an Alpha.
  const valueOf = Object.getOwnPropertyDescriptor(Alpha.prototype, 'value').get;
  throwsWith(() => valueOf.call(globalThis), {
    message: 'Failed to unwrap exclusive reference of `Alpha` type from napi value',
    code: 'InvalidArg',
  });
  assert.equal(new Alpha(7).value, 7);
  assert.equal(new (class extends Alpha {})(8).value, 8);
});

test('a constructor reads its arguments like any member, and extra arguments change nothing', () => {
  const { Alpha } = loadProbe();
  throwsWith(() => new Alpha('1'), {
    message: /^Failed to convert napi value String/,
    code: 'NumberExpected',
  });
  throwsWith(() => new Alpha(), { message: /^Failed to convert napi value Undefined/, code: 'NumberExpected' });
  assert.equal(new Alpha(3, 'ignored', {}).value, 3);
});

test('native code makes genuine instances of a class; an empty result is null', () => {
  const { Alpha } = loadProbe();
  const a = new Alpha(5);
  const twin = a.twin();
  assert.ok(twin instanceof Alpha);
  assert.notEqual(twin, a);
  assert.equal(twin.value, 5);
  twin.value = 6;
  assert.equal(a.value, 5, 'the twin owns its own record');
  assert.equal(a.none(), null);
});
