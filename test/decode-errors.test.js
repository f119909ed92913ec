'use strict';
// Hostile streams: every refusal of the reader with the call that meets it, the memory limit at
// its boundaries, and valid streams cut at every byte or corrupted byte by byte, which must
// only ever return frames or fail with a known reason.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Decoder, Encoder, Frame } = require('..');
const B = require('./helpers/gif-bytes');
const { options, readAll, frameFields, REASONS, REASON_NAMES } = require('./helpers/decoding');

const P4 = B.testPalette(4);
const head = (w = 10, h = 10, palette = P4) => B.gif(B.header(), B.screen({ width: w, height: h, palette }));
const pixel = B.image({ width: 1, height: 1, indices: [1] });
const frame10 = (w, h, extra = {}) => B.image({ width: w, height: h, indices: new Array(w * h).fill(2), ...extra });
const comment300 = B.comment(Buffer.alloc(300, 0x41)); // sub-blocks of 255 and 45
const T = B.TRAILER;

// Each row: the stream, the settings, how it is read, and the outcome: where it fails ('create'
// or the number of frames returned before the failing call) and with which reason.
// `method` defaults to readNextFrame; `frames` is the number of frames returned first.
const rows = [
  // Header and screen.
  ['empty input', Buffer.alloc(0), {}, 'create', 'unexpected end of file'],
  ['the signature alone', B.header(), {}, 'create', 'unexpected end of file'],
  ['five bytes of a signature', Buffer.from('GIF89'), {}, 'create', 'unexpected end of file'],
  ['GIF88a', B.gif('GIF88a', B.screen({ width: 1, height: 1 }), T), {}, 'create', 'malformed GIF header'],
  ['GIF89b', B.gif('GIF89b', B.screen({ width: 1, height: 1 }), T), {}, 'create', 'malformed GIF header'],
  ['screen descriptor cut short', B.gif(B.header(), B.screen({ width: 1, height: 1 }).subarray(0, 6)), {}, 'create', 'unexpected end of file'],
  ['header and screen, then nothing', B.gif(B.header(), B.screen({ width: 1, height: 1 })), {}, 'create', 'unexpected end of file'],
  ['global colour table cut short', B.gif(B.header(), B.screen({ width: 1, height: 1, palette: P4, tableEntries: 3 })), {}, 'create', 'unexpected end of file'],
  ['header, screen and trailer', B.gif(head(), T), {}, 0, null],
  ['65535 x 65535 screen', B.gif(head(65535, 65535), pixel, T), {}, 1, null],

  // Extensions.
  ['extension label 0x22 in the header part', B.gif(head(), B.extension(0x22, 'x'), pixel, T), {}, 'create', 'unknown block type encountered'],
  ['label 0x22 while unknown blocks are allowed', B.gif(head(), B.extension(0x22, 'x'), pixel, T), { unknown: true }, 'create', 'unknown block type encountered'],
  ['label 0x22 after the first frame', B.gif(head(), pixel, B.extension(0x22, 'x'), pixel, T), { unknown: true }, 1, 'unknown block type encountered'],
  ['label 0x00', B.gif(head(), B.extension(0x00, 'x'), pixel, T), {}, 'create', 'unknown block type encountered'],
  ['plain text, application and comment extensions are read', B.gif(head(), B.extension(0x01, Buffer.alloc(20, 1)), B.extension(0xff, 'APPLICATION'), B.comment('c'), pixel, B.extension(0x01, 'p'), pixel, T), {}, 2, null],
  ['extension whose sub-blocks never end', B.gif(head(), B.bytes(0x21, 0xfe, 3, 'abc', 2, 'de')), {}, 'create', 'unexpected end of file'],
  ['extension length pointing past the end', B.gif(head(), B.bytes(0x21, 0xfe, 200, 'abc')), {}, 'create', 'unexpected end of file'],
  ['extension label missing', B.gif(head(), 0x21), {}, 'create', 'unexpected end of file'],
  ['extension without its first length', B.gif(head(), 0x21, 0xfe), {}, 'create', 'unexpected end of file'],
  ['extension never ending after a frame', B.gif(head(), pixel, 0x21, 0xff, 11, 'NETSCAPE2.0'), {}, 1, 'unexpected end of file'],
  ['zero-length comment', B.gif(head(), 0x21, 0xfe, 0, pixel, T), {}, 1, null],

  // Graphic control extension size.
  ['GCE block size 5', B.gif(head(), B.gce({ blockSize: 5 }), pixel, T), {}, 'create', 'control extension has wrong length'],
  ['GCE block size 3', B.gif(head(), B.gce({ blockSize: 3 }), pixel, T), {}, 'create', 'control extension has wrong length'],
  ['GCE block size 0', B.gif(head(), 0x21, 0xf9, 0, pixel, T), {}, 'create', 'control extension has wrong length'],
  ['GCE block size 5 before the second frame', B.gif(head(), pixel, B.gce({ blockSize: 5 }), pixel, T), {}, 1, 'control extension has wrong length'],
  ['GCE cut inside its fields', B.gif(head(), 0x21, 0xf9, 4, 0, 0), {}, 'create', 'unexpected end of file'],

  // Unknown blocks.
  ['introducer 0x2A', B.gif(head(), 0x2a, 2, 'xy', 0, pixel, T), {}, 0, 'unknown block type encountered'],
  ['introducer 0x2A, allowed', B.gif(head(), 0x2a, 2, 'xy', 1, 'z', 0, pixel, T), { unknown: true }, 1, null],
  ['introducer 0x00, allowed, empty', B.gif(head(), 0x00, 0, pixel, T), { unknown: true }, 1, null],
  ['unknown block that never ends', B.gif(head(), 0x2a, 2, 'xy'), { unknown: true }, 0, 'unexpected end of file'],
  ['unknown block length past the end', B.gif(head(), 0x2a, 9, 'xy'), { unknown: true }, 0, 'unexpected end of file'],
  ['unknown block between frames', B.gif(head(), pixel, 0x99, 1, 'q', 0, pixel, T), { unknown: true }, 2, null],
  ['unknown block between frames, refused', B.gif(head(), pixel, 0x99, 1, 'q', 0, pixel, T), {}, 1, 'unknown block type encountered'],

  // Memory limit on extension data: 1 + 300 bytes are collected.
  ['comment of 300 bytes, limit 300', B.gif(head(), comment300, pixel, T), { limit: 300 }, 'create', 'memory limit reached'],
  ['comment of 300 bytes, limit 301', B.gif(head(), comment300, pixel, T), { limit: 301 }, 1, null],
  ['comment of 300 bytes after a frame, limit 300', B.gif(head(), pixel, comment300, pixel, T), { limit: 300 }, 1, 'memory limit reached'],
  ['comment of 300 bytes in 1-byte sub-blocks, limit 301', B.gif(head(), B.comment(Buffer.alloc(300), { chunk: 1 }), pixel, T), { limit: 301 }, 1, null],
  ['comment of 300 bytes in 1-byte sub-blocks, limit 300', B.gif(head(), B.comment(Buffer.alloc(300), { chunk: 1 }), pixel, T), { limit: 300 }, 'create', 'memory limit reached'],
  ['application extension over the limit', B.gif(head(), B.extension(0xff, Buffer.alloc(300)), pixel, T), { limit: 300 }, 'create', 'memory limit reached'],
  ['comment over the limit, no limit', B.gif(head(), comment300, pixel, T), { limit: -1 }, 1, null],
  // An unknown block's data counts with the extension before it: 1 + 100 + 200.
  ['comment + unknown block, limit 301', B.gif(head(), B.comment(Buffer.alloc(100)), 0x2a, 200, Buffer.alloc(200), 0, pixel, T), { unknown: true, limit: 301 }, 1, null],
  ['comment + unknown block, limit 300', B.gif(head(), B.comment(Buffer.alloc(100)), 0x2a, 200, Buffer.alloc(200), 0, pixel, T), { unknown: true, limit: 300 }, 0, 'memory limit reached'],

  // The four bytes of a graphic control extension are extension data like any other: 1 + 4.
  ['GCE under a limit of 4', B.gif(head(), B.gce({ delay: 1 }), pixel, T), { limit: 4 }, 'create', 'memory limit reached'],
  ['GCE under a limit of 5', B.gif(head(), B.gce({ delay: 1 }), pixel, T), { limit: 5 }, 1, null],

  // Frame consistency on a 10 x 10 screen.
  ['left 5 width 6, unchecked', B.gif(head(), frame10(6, 1, { left: 5 }), T), {}, 1, null],
  ['left 5 width 6, checked', B.gif(head(), frame10(6, 1, { left: 5 }), T), { consistency: true }, 0, 'frame descriptor is out-of-bounds'],
  ['left 4 width 6, checked', B.gif(head(), frame10(6, 1, { left: 4 }), T), { consistency: true }, 1, null],
  ['top 5 height 6, checked', B.gif(head(), frame10(1, 6, { top: 5 }), T), { consistency: true }, 0, 'frame descriptor is out-of-bounds'],
  ['top 4 height 6, checked', B.gif(head(), frame10(1, 6, { top: 4 }), T), { consistency: true }, 1, null],
  ['width 11, checked', B.gif(head(), frame10(11, 1), T), { consistency: true }, 0, 'frame descriptor is out-of-bounds'],
  // left + width does not wrap at 16 bits.
  ['left 65535 width 1, checked', B.gif(head(), frame10(1, 1, { left: 65535 }), T), { consistency: true }, 0, 'frame descriptor is out-of-bounds'],
  ['top 65530 height 10, checked', B.gif(head(), frame10(1, 10, { top: 65530 }), T), { consistency: true }, 0, 'frame descriptor is out-of-bounds'],
  ['frame equal to the screen, checked', B.gif(head(), frame10(10, 10), T), { consistency: true }, 1, null],
  ['checked on nextFrameInfo too', B.gif(head(), frame10(6, 1, { left: 5 }), T), { consistency: true, method: 'nextFrameInfo' }, 0, 'frame descriptor is out-of-bounds'],

  // Colour tables.
  ['no colour table at all', B.gif(head(3, 3, null), frame10(1, 1), T), {}, 0, 'no color table available for current frame'],
  ['no colour table at all, nextFrameInfo', B.gif(head(3, 3, null), frame10(1, 1), T), { method: 'nextFrameInfo' }, 0, 'no color table available for current frame'],
  ['local table cut short', B.gif(head(), B.imageDescriptor({ width: 1, height: 1, palette: P4, tableEntries: 2 })), {}, 0, 'unexpected end of file'],
  ['image descriptor cut short', B.gif(head(), B.imageDescriptor({ width: 1, height: 1 }).subarray(0, 7)), {}, 0, 'unexpected end of file'],
  ['image descriptor without code size', B.gif(head(), B.imageDescriptor({ width: 1, height: 1 })), {}, 0, 'unexpected end of file'],

  // LZW minimum code size.
  ...[0, 12, 13, 0x8f, 255].map((size) => [`code size ${size}`, B.gif(head(), B.imageDescriptor({ width: 1, height: 1 }), B.imageData(size, { raw: [0, 0] }), T), {}, 0, 'invalid minimal code size']),
  ['code size 12, nextFrameInfo', B.gif(head(), B.imageDescriptor({ width: 1, height: 1 }), B.imageData(12, { raw: [0, 0] }), T), { method: 'nextFrameInfo' }, 0, 'invalid minimal code size'],
  // The code size is checked before the pixel buffer.
  ['code size 0 on a 65535 x 65535 frame', B.gif(head(), B.imageDescriptor({ width: 65535, height: 65535 }), B.imageData(0, { raw: [0] }), T), {}, 0, 'invalid minimal code size'],
  ['code size 1', B.gif(head(), B.image({ width: 3, height: 1, minCodeSize: 1, indices: [1, 0, 1] }), T), {}, 1, null],
  ['code size 11', B.gif(head(), B.image({ width: 3, height: 1, minCodeSize: 11, indices: [1, 0, 1] }), T), {}, 1, null],

  // Pixel memory limit: 400 bytes.
  ['10 x 10 indexed, limit 400', B.gif(head(), frame10(10, 10), T), { limit: 400 }, 1, null],
  ['10 x 10 RGBA, limit 400', B.gif(head(), frame10(10, 10), T), { limit: 400, rgba: true }, 1, null],
  ['10 x 11 indexed, limit 400', B.gif(head(10, 11), frame10(10, 11), T), { limit: 400 }, 1, null],
  ['10 x 11 RGBA, limit 400', B.gif(head(10, 11), frame10(10, 11), T), { limit: 400, rgba: true }, 0, 'image is too large'],
  ['10 x 11 RGBA, limit 400, nextFrameInfo', B.gif(head(10, 11), frame10(10, 11), T), { limit: 400, rgba: true, method: 'nextFrameInfo' }, 1, null],
  ['65535 x 65535 frame, default limit', B.gif(head(), B.image({ width: 65535, height: 65535, indices: [1] }), T), {}, 0, 'image is too large'],
  ['65535 x 65535 frame, default limit, RGBA', B.gif(head(), B.image({ width: 65535, height: 65535, indices: [1] }), T), { rgba: true }, 0, 'image is too large'],
  ['65535 x 65535 frame, nextFrameInfo', B.gif(head(), B.image({ width: 65535, height: 65535, indices: [1] }), T), { method: 'nextFrameInfo' }, 1, null],

  // LZW code stream (minimum size 2: clear 4, end 5, first free entry 6).
  ['first code after clear is an undefined entry', B.gif(head(), B.image({ width: 2, height: 1, codes: [4, 6, 5] }), T), {}, 0, 'invalid code in LZW stream'],
  ['first code of a stream without clear is an entry', B.gif(head(), B.image({ width: 2, height: 1, codes: [7, 5] }), T), {}, 0, 'invalid code in LZW stream'],
  // Size 3 (clear 8, end 9): after 1 and 2 the next entry is 11, so 12 is not defined yet.
  ['code beyond the next entry', B.gif(head(), B.image({ width: 3, height: 1, minCodeSize: 3, codes: [8, 1, 2, 12, 9] }), T), {}, 0, 'invalid code in LZW stream'],
  ['invalid code in RGBA output', B.gif(head(), B.image({ width: 3, height: 1, codes: [4, 1, 7, 5] }), T), { rgba: true }, 0, 'invalid code in LZW stream'],
  ['invalid code in an interlaced frame', B.gif(head(), B.image({ width: 1, height: 3, interlaced: true, codes: [4, 1, 7, 5] }), T), {}, 0, 'invalid code in LZW stream'],
  ['invalid code, nextFrameInfo decodes nothing', B.gif(head(), B.image({ width: 3, height: 1, codes: [4, 1, 7, 5] }), T), { method: 'nextFrameInfo' }, 1, null],
  ['literal 256 at code size 9', B.gif(head(), B.image({ width: 2, height: 1, minCodeSize: 9, codes: [512, 256, 1, 513] }), T), {}, 0, 'invalid code in LZW stream'],
  // Data passed over under the end code check goes through the LZW decoder: a bad code there
  // stops it short of the end code.
  ['literal 256 at code size 9 in skipped data, checked', B.gif(head(), B.image({ width: 2, height: 1, minCodeSize: 9, codes: [512, 256, 1, 513] }), pixel, T), { endCode: true, method: 'nextFrameInfo' }, 1, 'no end code in lzw stream'],
  ['literal 255 at code size 9 in skipped data, checked', B.gif(head(), B.image({ width: 2, height: 1, minCodeSize: 9, codes: [512, 255, 1, 513] }), pixel, T), { endCode: true, method: 'nextFrameInfo' }, 2, null],
  ['undefined entry in skipped data, checked', B.gif(head(), B.image({ width: 3, height: 1, minCodeSize: 3, codes: [8, 1, 2, 12, 9] }), pixel, T), { endCode: true, method: 'nextFrameInfo' }, 1, 'no end code in lzw stream'],
  ['literal 2047 at code size 11', B.gif(head(), B.image({ width: 2, height: 1, minCodeSize: 11, codes: [2048, 1, 2047, 2049] }), T), {}, 0, 'invalid code in LZW stream'],

  // End code and truncated images.
  ['half-filled image with end code', B.gif(head(), B.image({ width: 10, height: 10, indices: new Array(50).fill(1) }), T), {}, 0, 'image truncated'],
  ['half-filled image, RGBA', B.gif(head(), B.image({ width: 10, height: 10, indices: new Array(50).fill(1) }), T), { rgba: true }, 0, 'image truncated'],
  ['half-filled interlaced image', B.gif(head(), B.image({ width: 10, height: 10, interlaced: true, indices: new Array(50).fill(1) }), T), {}, 0, 'image truncated'],
  ['half-filled image, nextFrameInfo', B.gif(head(), B.image({ width: 10, height: 10, indices: new Array(50).fill(1) }), T), { method: 'nextFrameInfo' }, 1, null],
  ['half-filled image without end code', B.gif(head(), B.image({ width: 10, height: 10, indices: new Array(50).fill(1), lzw: { end: false } }), T), {}, 0, 'image truncated'],
  ['half-filled image without end code, checked', B.gif(head(), B.image({ width: 10, height: 10, indices: new Array(50).fill(1), lzw: { end: false } }), T), { endCode: true }, 0, 'no end code in lzw stream'],
  ['no image data at all', B.gif(head(), B.imageDescriptor({ width: 2, height: 2 }), B.imageData(2, { raw: [] }), T), {}, 0, 'image truncated'],
  ['no image data at all, checked', B.gif(head(), B.imageDescriptor({ width: 2, height: 2 }), B.imageData(2, { raw: [] }), T), { endCode: true }, 0, 'no end code in lzw stream'],
  ['no image data, nextFrameInfo, checked', B.gif(head(), B.imageDescriptor({ width: 2, height: 2 }), B.imageData(2, { raw: [] }), T), { endCode: true, method: 'nextFrameInfo' }, 1, 'no end code in lzw stream'],
  ['full image without end code', B.gif(head(), B.image({ width: 2, height: 1, indices: [1, 2], lzw: { end: false } }), T), {}, 1, null],
  ['full image without end code, checked', B.gif(head(), B.image({ width: 2, height: 1, indices: [1, 2], lzw: { end: false } }), T), { endCode: true }, 1, 'no end code in lzw stream'],
  ['full image ending early in the code stream, checked', B.gif(head(), B.image({ width: 2, height: 1, codes: [4, 1, 2, 5] }), pixel, T), { endCode: true }, 2, null],
  ['image data whose sub-blocks never end', B.gif(head(), B.imageDescriptor({ width: 2, height: 2 }), B.imageData(2, { codes: B.literalCodes([1, 1, 1, 1], 2), terminate: false })), {}, 1, 'unexpected end of file'],
  ['image data length past the end', B.gif(head(), B.imageDescriptor({ width: 9, height: 9 }), 2, 200, 0x00, 0x00), {}, 0, 'unexpected end of file'],
  ['image data length past the end, nextFrameInfo', B.gif(head(), B.imageDescriptor({ width: 9, height: 9 }), 2, 200, 0x00, 0x00), { method: 'nextFrameInfo' }, 1, 'unexpected end of file'],
  ['image data length past the end, checked', B.gif(head(), B.imageDescriptor({ width: 9, height: 9 }), 2, 200, 0x00, 0x00), { endCode: true }, 0, 'unexpected end of file'],

  // Which fault of a frame is met first: the descriptor's bounds, then its table and code
  // size, then the missing colour table, then the pixel limit.
  ['out of bounds before a cut local table', B.gif(head(), B.imageDescriptor({ left: 9, width: 2, height: 1, palette: P4, tableEntries: 1 })), { consistency: true }, 0, 'frame descriptor is out-of-bounds'],
  ['code size before the missing colour table', B.gif(head(3, 3, null), B.imageDescriptor({ width: 1, height: 1 }), B.imageData(0, { raw: [0] }), T), {}, 0, 'invalid minimal code size'],
  ['missing colour table before the pixel limit', B.gif(head(3, 3, null), B.image({ width: 65535, height: 65535, indices: [1] }), T), {}, 0, 'no color table available for current frame'],
  ['pixel limit before the LZW data', B.gif(head(), B.image({ width: 65535, height: 65535, codes: [4, 7, 5] }), T), {}, 0, 'image is too large'],

  // Zero-sized frames are not faults.
  ['0 x 0 frame, RGBA', B.gif(head(), B.image({ width: 0, height: 0, indices: [] }), T), { rgba: true }, 1, null],
  ['width 0 frame, indexed, checked', B.gif(head(), B.image({ width: 0, height: 7, indices: [] }), T), { endCode: true }, 1, null],
  ['interlaced frame of height 0', B.gif(head(), B.image({ width: 7, height: 0, interlaced: true, indices: [] }), T), { rgba: true }, 1, null],
];

test('every refusal comes from the call that meets its fault, with its reason', () => {
  for (const [name, data, settings, failsAt, reason] of rows) {
    const { method = 'readNextFrame', ...opts } = settings;
    const r = readAll(data, options(opts), method);
    if (failsAt === 'create') {
      assert.deepEqual([r.stage, r.reason], ['create', reason], name);
    } else {
      assert.deepEqual([r.created, r.frames.length, r.reason], [true, failsAt, reason], name);
    }
  }
});

// readAll checks the `reason` property of every error it meets against its message; this shows
// that the rows above meet every reason of the reader (memory exhaustion aside, which
// test/out-of-memory.test.js makes happen) and that the other ways of failing carry none.
test('programs can branch on the reason property of every decoding error, and only of those', () => {
  const met = new Set(rows.map((row) => row[4]).filter(Boolean));
  const unmet = [...REASON_NAMES.keys()].filter((r) => !met.has(r) && r !== 'out of memory');
  assert.deepEqual(unmet, []);

  const noTable = new Decoder(B.gif(head(3, 3, null), frame10(1, 1), T));
  assert.throws(() => noTable.palette, {
    message: 'Failed to get the palette: no color table available for current frame',
    code: 'GenericFailure',
    reason: 'NoColorTable',
  });

  const notDecoding = [
    () => new (require('..').DecodeOptions)().setMemoryLimit(0),
    () => new Decoder([1, 2, 3]),
    () => new Decoder(B.gif(head(), T), {}),
    () => Frame.fromRgba(1, 1, Buffer.alloc(3)),
    () => new Encoder(1, 1, Buffer.alloc(771)),
  ];
  for (const fn of notDecoding) {
    let thrown;
    try {
      fn();
    } catch (e) {
      thrown = e;
    }
    assert.ok(thrown instanceof Error && typeof thrown.code === 'string', String(fn));
    assert.ok(!('reason' in thrown), `${thrown.message} has no reason property`);
  }
});

// composeFrames, probe and optimize read streams through the same reader: each failure they
// meet carries the reader's reason text at the end of its message and the reason's name as its
// `reason` property, in the synchronous calls and in their promise twins alike.
test('composeFrames, probe and optimize carry the reason of the fault they meet', async () => {
  const animation = require('../animation');
  const promises = require('../promises');
  const caught = (fn) => {
    try {
      fn();
    } catch (e) {
      return e;
    }
    return null;
  };
  const rejected = (promise) => promise.then(() => null, (e) => e);
  const describe = (e) => e && { code: e.code, message: e.message, reason: e.reason };
  const endsWithReason = (e, reason, label) => {
    assert.ok(e instanceof Error, `${label}: no error`);
    assert.equal(e.code, 'GenericFailure', label);
    assert.ok(e.message.endsWith(reason), `${label}: ${e.message}`);
    assert.equal(e.reason, REASON_NAMES.get(reason), `${label}: ${e.message}`);
  };
  const faulty = rows.filter(([, , settings, , reason]) => reason !== null && Object.keys(settings).length === 0);
  const met = new Set();
  for (const [name, data, , failsAt, reason] of faulty) {
    const composed = caught(() => {
      for (const frame of animation.composeFrames(data)) void frame.rgba;
    });
    endsWithReason(composed, reason, `composeFrames: ${name}`);
    const optimized = caught(() => animation.optimize(data));
    endsWithReason(optimized, reason, `optimize: ${name}`);
    assert.deepEqual(describe(await rejected(promises.optimize(data))), describe(optimized), `promises.optimize: ${name}`);
    // probe passes over the image data, so only faults outside it reach it; those it meets
    // are the reader's all the same.
    const probed = caught(() => animation.probe(data));
    if (failsAt === 'create') endsWithReason(probed, reason, `probe: ${name}`);
    else if (probed) endsWithReason(probed, probed.message.slice(probed.message.indexOf(': ') + 2), `probe: ${name}`);
    assert.deepEqual(describe(await rejected(promises.probe(data))), describe(probed), `promises.probe: ${name}`);
    met.add(reason);
  }
  // The table reaches far enough to show the property for most reasons.
  assert.ok(met.size >= 8, [...met].join(', '));
});

test('a failed call is repeated by the next call when nothing was consumed', () => {
  // Refusals met before the frame starts leave the reader where it was: the same call fails
  // the same way, and a flag does not change the outcome afterwards (settings were copied).
  const cases = [
    [B.gif(head(), pixel, B.gce({ blockSize: 5 }), pixel, T), 'control extension has wrong length'],
    [B.gif(head(), pixel, 0x2a, 0, pixel, T), 'unknown block type encountered'],
  ];
  for (const [data, reason] of cases) {
    const d = new Decoder(data);
    let failures = 0;
    for (let i = 0; i < 4; i++) {
      try {
        d.readNextFrame();
      } catch (e) {
        assert.equal(e.message, 'Failed to get next frame info: ' + reason);
        failures++;
      }
    }
    assert.ok(failures >= 3, reason);
  }
});

// A valid stream written by our Encoder: looping extension, a global table, frames with local
// tables, transparency, timing and disposal, sizes that make several sub-blocks, and a comment
// and an application extension spliced in before the second frame.
function encodedStream() {
  const enc = new Encoder(20, 13, Buffer.from(B.bytes(B.testPalette(8))));
  enc.setRepeat(2);
  const specs = [
    { colours: 8, local: false, transparent: null },
    { colours: 4, local: true, transparent: 1 },
    { colours: 256, local: true, transparent: 200 },
    { colours: 2, local: false, transparent: 0 },
  ];
  const offsets = [];
  specs.forEach((s, k) => {
    const px = Buffer.from(Array.from({ length: 260 }, (_, i) => ((i * 37) ^ (i >> 3) ^ k) % s.colours));
    const f = Frame.fromIndexedPixels(20, 13, px, s.local ? Buffer.from(B.bytes(B.testPalette(s.colours))) : null, s.transparent);
    f.delay = 5 * k;
    f.dispose = k;
    offsets.push(enc.getBuffer().length - 1);
    enc.addFrame(f);
  });
  const written = enc.getBuffer();
  const cut = offsets[1];
  return Buffer.concat([
    written.subarray(0, cut),
    B.comment(Buffer.alloc(300, 0x43)),
    B.extension(0xff, B.bytes('XMP DataXMP', Buffer.alloc(20, 7))),
    written.subarray(cut),
  ]);
}

// A hand-made stream with the blocks our encoder never writes: GIF87a-style interlace, a plain
// text extension, an unknown block (read with allowUnknownBlocks), a 0 x 0 frame.
function handMadeStream() {
  const display = Array.from({ length: 6 * 9 }, (_, i) => (i * 3) % 4);
  return B.gif(
    B.header(),
    B.screen({ width: 6, height: 9, palette: P4, background: 1 }),
    B.netscape(0),
    B.gce({ transparent: 2, delay: 4, disposal: 2 }),
    B.image({ width: 6, height: 9, interlaced: true, indices: B.interlaceRows(display, 6, 9), chunk: 5 }),
    B.extension(0x01, Buffer.alloc(13, 0x20)),
    0x2a, 3, 'abc', 0,
    B.image({ width: 0, height: 0, indices: [1] }),
    B.image({ left: 2, top: 3, width: 3, height: 2, palette: [[1, 1, 1], [2, 2, 2]], minCodeSize: 1, indices: [1, 0, 1, 1, 0, 0] }),
    B.TRAILER,
  );
}

const readModes = [
  { name: 'indexed', opts: {}, method: 'readNextFrame' },
  { name: 'RGBA', opts: { rgba: true }, method: 'readNextFrame' },
  { name: 'end code checked', opts: { endCode: true, rgba: true }, method: 'readNextFrame' },
  { name: 'nextFrameInfo, end code checked', opts: { endCode: true }, method: 'nextFrameInfo' },
  { name: 'alternating', opts: {}, method: (i) => (i % 2 ? 'nextFrameInfo' : 'readNextFrame') },
  { name: 'skipFrameDecoding', opts: { skip: true, endCode: true }, method: 'readNextFrame' },
];

test('a valid stream cut at every byte offset returns its own frames, then fails "unexpected end of file"', () => {
  for (const [streamName, full] of [['encoder', encodedStream()], ['hand-made', handMadeStream()]]) {
    for (const mode of readModes) {
      const opts = { unknown: true, ...mode.opts };
      const whole = readAll(full, options(opts), mode.method);
      assert.equal(whole.reason, null, `${streamName} ${mode.name} whole`);
      assert.ok(whole.frames.length >= 3);
      const expected = whole.frames.map(frameFields);
      for (let cut = 0; cut < full.length; cut++) {
        const label = `${streamName} ${mode.name} cut at ${cut} of ${full.length}`;
        const r = readAll(full.subarray(0, cut), options(opts), mode.method);
        // The only fault in a cut stream is its end.
        assert.equal(r.reason, 'unexpected end of file', label);
        // Whatever came back before the failure is exactly what the whole stream gives.
        assert.deepEqual(r.frames.map(frameFields), expected.slice(0, r.frames.length), label);
        if (cut === full.length - 1) assert.equal(r.frames.length, expected.length, label);
      }
    }
  }
});

test('a valid stream with any single byte changed reads or fails with a known reason', () => {
  // Each byte is replaced by a few values that hit lengths, flags and code sizes; every call
  // must return or throw one of the known reasons (readAll checks each error), and must end.
  const full = handMadeStream();
  const values = [0x00, 0x01, 0x0c, 0x21, 0x2c, 0x3b, 0x7f, 0x80, 0xf9, 0xff];
  const seen = new Set();
  for (let at = 0; at < full.length; at++) {
    for (const v of values) {
      if (full[at] === v) continue;
      const data = Buffer.from(full);
      data[at] = v;
      for (const mode of readModes) {
        const r = readAll(data, options({ unknown: at % 2 === 0, limit: 4096, ...mode.opts }), mode.method);
        if (r.reason) seen.add(r.reason);
        for (const f of r.frames) {
          // A returned frame's buffer always matches its size and the output.
          if (mode.opts.skip || mode.method !== 'readNextFrame') continue;
          assert.equal(f.buffer.length, f.width * f.height * (mode.opts.rgba ? 4 : 1), `byte ${at} = ${v} ${mode.name}`);
        }
      }
    }
  }
  // The mutations reach a good share of the refusals, so the loop did test them.
  for (const reason of ['malformed GIF header', 'unexpected end of file', 'unknown block type encountered', 'invalid minimal code size', 'invalid code in LZW stream', 'image truncated', 'control extension has wrong length']) {
    assert.ok(seen.has(reason), `no mutation gave "${reason}"`);
  }
  for (const reason of seen) assert.ok(REASONS.has(reason));
});
