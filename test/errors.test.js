'use strict';
// Errors as JavaScript sees them: Error objects with message and code, the status names,
// receivers of the wrong class, setters called with no argument, and a pending JavaScript
// exception winning over the module's own error.
const test = require('node:test');
const assert = require('node:assert/strict');
const { gif, throwsWith, loadProbe, missing } = require('./helpers');

const { Frame } = gif;
const makeFrame = () => Frame.fromRgba(1, 1, Buffer.from([1, 2, 3, 4]));

test('a refused argument is an Error with message and code', () => {
  const e = throwsWith(() => gif.rgbaToHex('ff'), { message: 'Get TypedArray info failed', code: 'InvalidArg' });
  assert.equal(e.name, 'Error');
  const f = makeFrame();
  throwsWith(() => {
    f.delay = '5';
  }, { message: /^Failed to convert napi value String/, code: 'NumberExpected' });
  // Out of range is a GenericFailure; the wrong type carries the status of the read.
  throwsWith(() => {
    f.delay = 65536;
  }, { message: 'Failed to convert u32 to u16', code: 'GenericFailure' });
});

test('every status number has its name as code; an empty reason gives an empty message', () => {
  const { fail } = loadProbe();
  const names = [
    'Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected', 'FunctionExpected', 'NumberExpected',
    'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException', 'Cancelled', 'EscapeCalledTwice',
    'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull', 'Closing', 'BigintExpected', 'DateExpected',
    'ArrayBufferExpected', 'DetachableArraybufferExpected', 'WouldDeadlock', 'NoExternalBuffersAllowed',
  ];
  names.forEach((name, number) => {
    // PendingException throws nothing of its own (the pending exception is the error).
    if (name === 'PendingException') {
      assert.doesNotThrow(() => fail(number, ['left to the pending exception']));
      return;
    }
    throwsWith(() => fail(number, [`reason ${number}`]), { message: `reason ${number}`, code: name });
  });
  for (const number of [23, 24, 1000, 4294967295]) {
    throwsWith(() => fail(number, ['x']), { message: 'x', code: 'Unknown' });
  }
  throwsWith(() => fail(6, []), { message: '', code: 'NumberExpected' });
});

test('a JavaScript exception already pending wins over the module\'s own error', () => {
  const { throwWhilePending } = loadProbe();
  assert.throws(throwWhilePending, (e) => e instanceof TypeError && e.message === 'raised by JavaScript first' && !('code' in e));
});

// Every instance member of Frame, called on receivers that are not Frames.
const FRAME_PROTO = Object.getOwnPropertyDescriptors(Frame.prototype);
const frameMembers = Object.entries(FRAME_PROTO)
  .filter(([name]) => name !== 'constructor')
  .flatMap(([name, d]) => [
    ...(d.value ? [[`${name}()`, (self) => d.value.call(self, Buffer.alloc(4))]] : []),
    ...(d.get ? [[`get ${name}`, (self) => d.get.call(self)]] : []),
    ...(d.set ? [[`set ${name}`, (self) => d.set.call(self, 1)]] : []),
  ]);

test('Frame members refuse receivers that are not Frames', () => {
  const frame = makeFrame();
  const receivers = [
    ['plain object', {}],
    ['an array', []],
    ['a Buffer', Buffer.alloc(4)],
    ['Frame.prototype', Frame.prototype],
    ['an object whose prototype is a Frame', Object.create(frame)],
    ['a structured clone of a Frame', structuredClone(frame)],
    ['a number', 5],
    ['a string', 'frame'],
    ['undefined', undefined],
    ['null', null],
    ['a symbol', Symbol('frame')],
    ['the Frame class', Frame],
    ['the exports object', gif],
  ];
  assert.equal(frameMembers.length, 2 + 2 + 9 * 2, 'two getters, two methods, nine accessor pairs');
  for (const [label, self] of receivers) {
    for (const [member, call] of frameMembers) {
      throwsWith(() => call(self), {
        message: 'Failed to unwrap exclusive reference of `Frame` type from napi value',
        code: 'InvalidArg',
      }, `${member} on ${label}`);
    }
  }
  assert.deepEqual([...frame.buffer], [1, 2, 3, 4]);
  assert.equal(frame.delay, 1);
});

test('receivers of another class are refused with InvalidArg', () => {
  const { Alpha, Beta } = loadProbe();
  const a = new Alpha(1);
  const b = new Beta();
  const valueGet = Object.getOwnPropertyDescriptor(Alpha.prototype, 'value').get;
  const valueSet = Object.getOwnPropertyDescriptor(Alpha.prototype, 'value').set;
  const seenGet = Object.getOwnPropertyDescriptor(Beta.prototype, 'seen').get;
  const alpha = { message: 'Failed to unwrap exclusive reference of `Alpha` type from napi value', code: 'InvalidArg' };
  const beta = { message: 'Failed to unwrap exclusive reference of `Beta` type from napi value', code: 'InvalidArg' };
  throwsWith(() => valueGet.call(b), alpha);
  throwsWith(() => valueSet.call(b, 3), alpha);
  throwsWith(() => Alpha.prototype.twin.call(b), alpha);
  throwsWith(() => Beta.prototype.take.call(a, a), beta);
  throwsWith(() => seenGet.call(a), beta);
  // A Frame of the module is neither.
  throwsWith(() => valueGet.call(makeFrame()), alpha);
  assert.equal(a.value, 1);
});

test('receivers across the module\'s own classes', { skip: missing('Encoder', 'DecodeOptions', 'NeuQuant') }, () => {
  const frame = makeFrame();
  const others = [
    ['Encoder', new gif.Encoder(1, 1)],
    ['DecodeOptions', new gif.DecodeOptions()],
    ['NeuQuant', new gif.NeuQuant(10, 16, Buffer.alloc(64))],
  ];
  for (const [name, instance] of others) {
    for (const [member, call] of frameMembers) {
      throwsWith(() => call(instance), {
        message: 'Failed to unwrap exclusive reference of `Frame` type from napi value',
        code: 'InvalidArg',
      }, `${member} on a ${name}`);
    }
    for (const method of Object.getOwnPropertyNames(gif[name].prototype)) {
      if (method === 'constructor') continue;
      const d = Object.getOwnPropertyDescriptor(gif[name].prototype, method);
      const call = d.value ? () => d.value.call(frame, 1) : () => d.get.call(frame);
      throwsWith(call, {
        message: `Failed to unwrap exclusive reference of \`${name}\` type from napi value`,
        code: 'InvalidArg',
      }, `${name}.${method} on a Frame`);
    }
  }
  throwsWith(() => gif.Encoder.prototype.getBuffer.call({}), {
    message: 'Failed to unwrap exclusive reference of `Encoder` type from napi value',
    code: 'InvalidArg',
  });
});

test('a setter called with no argument reports the argument count', () => {
  const frame = makeFrame();
  const setters = Object.entries(FRAME_PROTO).filter(([, d]) => d.set);
  assert.equal(setters.length, 9);
  for (const [name, d] of setters) {
    const before = frame[name];
    throwsWith(() => d.set.call(frame), { message: '1 arguments required by received 0.', code: 'InvalidArg' }, name);
    assert.deepEqual(frame[name], before, `${name} unchanged`);
    // The count is checked before the receiver.
    throwsWith(() => d.set.call({}), { message: '1 arguments required by received 0.', code: 'InvalidArg' });
    // An explicit undefined is an argument: it goes to the conversion.
    if (name === 'transparent') {
      d.set.call(frame, undefined);
      assert.equal(frame.transparent, null);
    } else {
      throwsWith(() => d.set.call(frame, undefined), {
        message: /^Failed to convert napi value/,
        code: typeof before === 'boolean' ? 'BooleanExpected' : 'NumberExpected',
      }, name);
    }
  }
});

test('the receiver is checked before any argument is converted', () => {
  const unwrap = { message: 'Failed to unwrap exclusive reference of `Frame` type from napi value', code: 'InvalidArg' };
  throwsWith(() => Frame.prototype.setBuffer.call({}, 'not bytes'), unwrap);
  throwsWith(() => Object.getOwnPropertyDescriptor(Frame.prototype, 'delay').set.call({}, 'not a number'), unwrap);
  throwsWith(() => Object.getOwnPropertyDescriptor(Frame.prototype, 'dispose').set.call(null, 99), unwrap);
});

test('static methods and functions ignore their receiver', () => {
  const { fromRgba } = Frame;
  assert.ok(fromRgba(1, 1, Buffer.alloc(4)) instanceof Frame);
  assert.ok(fromRgba.call({}, 1, 1, Buffer.alloc(4)) instanceof Frame);
  assert.ok(fromRgba.call(makeFrame(), 1, 1, Buffer.alloc(4)) instanceof Frame);
  const { hexToRgb } = gif;
  assert.deepEqual([...hexToRgb.call(null, ['#010203'])], [1, 2, 3]);
});
