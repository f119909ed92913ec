'use strict';
// Hostile streams through the JavaScript Decoder, beyond the refusal tables of the decoder
// tests: graphic control extensions nested in sub-blocks, hidden in other extensions or left
// without an image; malformed loop extensions; inputs that are views into larger memory;
// every saved input that once made the reader's fuzz target fail; and decoding time that
// grows linearly with the input on the shapes that invite quadratic work.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const gif = require(path.resolve(__dirname, '..'));
const { Decoder, DecodeOptions, ColorOutput } = gif;

// ---- building streams ---------------------------------------------------------------------

const u16 = (n) => [n & 0xff, n >> 8];
// Joins numbers, arrays and byte buffers, nested in any way, into one Buffer.
function bytes(...parts) {
  const chunks = [];
  const add = (p) => {
    if (p instanceof Uint8Array) chunks.push(p);
    else if (Array.isArray(p)) {
      if (p.every((x) => typeof x === 'number')) chunks.push(Buffer.from(p));
      else p.forEach(add);
    } else chunks.push(Buffer.from([p]));
  };
  parts.forEach(add);
  return Buffer.concat(chunks);
}
const HEADER = [...Buffer.from('GIF89a')];
// 2 x 2 screen, global table of 4 colours.
const SCREEN = [...u16(2), ...u16(2), 0x81, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255];
const head = () => [...HEADER, ...SCREEN];
// A 1 x 1 image of index 0: code size 2, codes clear (4), 0, end (5) in 3 bits each.
const PIXEL = [0x2c, ...u16(0), ...u16(0), ...u16(1), ...u16(1), 0, 2, 2, 0x44, 0x01, 0];
const gce = ({ flags = 0, delay = 0, transparent = 0, more = [] } = {}) => [0x21, 0xf9, 4, flags, ...u16(delay), transparent, ...more, 0];
const TRAILER = 0x3b;

function options({ rgba = false, limit, unknown = false, endCode = false, consistency = false } = {}) {
  const o = new DecodeOptions();
  if (rgba) o.setColorOutput(ColorOutput.Rgba);
  if (limit !== undefined) o.setMemoryLimit(limit);
  o.allowUnknownBlocks(unknown);
  o.checkLzwEndCode(endCode);
  o.checkFrameConsistency(consistency);
  return o;
}

// Every call's outcome until the end: a frame's fields, or the failure's message.
function outcomes(data, opts = {}, method = 'readNextFrame', maxCalls = 8) {
  let d;
  try {
    d = options(opts).readInfo(data);
  } catch (e) {
    return [e.message];
  }
  const seen = [{ loops: d.loops, width: d.width }];
  for (let i = 0; i < maxCalls; i++) {
    try {
      const f = d[method]();
      if (f === null) {
        seen.push('end');
        break;
      }
      seen.push({ delay: f.delay, dispose: f.dispose, transparent: f.transparent, needsUserInput: f.needsUserInput });
    } catch (e) {
      seen.push(e.message);
    }
  }
  return seen;
}

const DEFAULT_FIELDS = { delay: 0, dispose: 1, transparent: null, needsUserInput: false };
const SCREEN_INFO = { loops: 0, width: 2 };

test('graphic control extensions in odd places: nested, hidden, repeated, without an image', () => {
  const rows = [
    // The bytes after the four fields are sub-blocks to skip, even when they look like a GCE.
    ['GCE whose extra sub-block holds another GCE',
      bytes(head(), gce({ flags: 0x09, delay: 300, transparent: 2, more: [8, 0x21, 0xf9, 4, 0x04, 0x10, 0, 1, 0] }), PIXEL, PIXEL, TRAILER),
      {}, [SCREEN_INFO, { delay: 300, dispose: 2, transparent: 2, needsUserInput: false }, DEFAULT_FIELDS, 'end']],
    ['GCE with several extra sub-blocks, the last of 255 bytes',
      bytes(head(), gce({ flags: 0x02, delay: 5, more: [1, 0xf9, 3, 1, 2, 3, 255, new Array(255).fill(0x2c)] }), PIXEL, TRAILER),
      {}, [SCREEN_INFO, { delay: 5, dispose: 0, transparent: null, needsUserInput: true }, 'end']],
    ['GCE bytes inside a comment are comment data',
      bytes(head(), 0x21, 0xfe, 8, 0x21, 0xf9, 4, 0x09, 0x10, 0, 1, 0, 0, PIXEL, TRAILER),
      {}, [SCREEN_INFO, DEFAULT_FIELDS, 'end']],
    ['GCE bytes inside an application extension are its data',
      bytes(head(), 0x21, 0xff, 11, [...Buffer.from('NETSCAPE2.0')], 8, 0x21, 0xf9, 4, 0x09, 0x10, 0, 1, 0, 0, PIXEL, TRAILER),
      {}, [SCREEN_INFO, DEFAULT_FIELDS, 'end']],
    ['GCE, comment, plain text, then the image: the GCE still applies',
      bytes(head(), gce({ delay: 77 }), 0x21, 0xfe, 1, 0x41, 0, 0x21, 0x01, 12, new Array(12).fill(0), 0, PIXEL, TRAILER),
      {}, [SCREEN_INFO, { ...DEFAULT_FIELDS, dispose: 0, delay: 77 }, 'end']],
    ['GCE, a skipped unknown block, then the image: the GCE still applies',
      bytes(head(), gce({ delay: 78 }), 0x99, 2, 1, 2, 0, PIXEL, TRAILER),
      { unknown: true }, [SCREEN_INFO, { ...DEFAULT_FIELDS, dispose: 0, delay: 78 }, 'end']],
    ['GCE before the trailer, with no image',
      bytes(head(), PIXEL, gce({ delay: 9 }), TRAILER),
      {}, [SCREEN_INFO, DEFAULT_FIELDS, 'end']],
    ['a thousand GCEs in a row: the last one wins',
      bytes(head(), Array.from({ length: 1000 }, (_, i) => gce({ delay: i, flags: i % 2 })), PIXEL, TRAILER),
      {}, [SCREEN_INFO, { ...DEFAULT_FIELDS, dispose: 0, delay: 999, transparent: 0 }, 'end']],
    ['GCE after the first image applies to the second only',
      bytes(head(), PIXEL, gce({ delay: 12, flags: 0x0c }), PIXEL, PIXEL, TRAILER),
      {}, [SCREEN_INFO, DEFAULT_FIELDS, { ...DEFAULT_FIELDS, dispose: 3, delay: 12 }, DEFAULT_FIELDS, 'end']],
    ['GCE whose extra sub-blocks run off the end',
      bytes(head(), 0x21, 0xf9, 4, 0, 0, 0, 0, 200, 1, 2, 3),
      {}, ['Failed to create a GIF decoder: unexpected end of file']],
    ['GCE of block size 4 that holds fewer bytes than it says',
      bytes(head(), 0x21, 0xf9, 4, 0, 0),
      {}, ['Failed to create a GIF decoder: unexpected end of file']],
    ['GCE between frames counted against the memory limit with its extra data (1 + 4 + 20 > 24)',
      bytes(head(), PIXEL, gce({ more: [20, new Array(20).fill(1)] }), PIXEL, TRAILER),
      { limit: 24 }, [SCREEN_INFO, DEFAULT_FIELDS, 'Failed to get next frame info: memory limit reached', 'Failed to get next frame info: memory limit reached', 'Failed to get next frame info: memory limit reached', 'Failed to get next frame info: memory limit reached', 'Failed to get next frame info: memory limit reached', 'Failed to get next frame info: memory limit reached', 'Failed to get next frame info: memory limit reached']],
    ['the same GCE within a limit of 25',
      bytes(head(), PIXEL, gce({ more: [20, new Array(20).fill(1)] }), PIXEL, TRAILER),
      { limit: 25 }, [SCREEN_INFO, DEFAULT_FIELDS, { ...DEFAULT_FIELDS, dispose: 0 }, 'end']],
  ];
  for (const [name, data, opts, expected] of rows) {
    for (const method of ['readNextFrame', 'nextFrameInfo']) {
      assert.deepEqual(outcomes(data, opts, method), expected, `${name} (${method})`);
    }
  }
});

test('malformed loop extensions are ignored; a valid one after them counts', () => {
  const app = (...data) => [0x21, 0xff, ...data, 0];
  const id = [11, ...Buffer.from('NETSCAPE2.0')];
  const rows = [
    ['one count byte only', app(...id, 2, 1, 5), 0],
    ['sub-block id 2', app(...id, 3, 2, 5, 0), 0],
    ['identifier of 10 bytes', app(10, ...Buffer.from('NETSCAPE2.')), 0],
    ['other identifier', app(11, ...Buffer.from('ANIMEXTS1.0'), 3, 1, 5, 0), 0],
    ['count in a later sub-block of one byte each', app(...id, 1, 1, 1, 7, 1, 0), 7],
    ['malformed, then valid', [...app(...id, 2, 1, 5), ...app(...id, 3, 1, 9, 0)], 9],
    ['valid, then malformed: the valid one stays', [...app(...id, 3, 1, 9, 0), ...app(...id, 2, 1, 5)], 9],
    ['count 0 is endless', app(...id, 3, 1, 0, 0), -1],
    ['count 65535 reads as -1', app(...id, 3, 1, 0xff, 0xff), -1],
    ['count 32768 reads as -32768', app(...id, 3, 1, 0x00, 0x80), -32768],
  ];
  for (const [name, blocks, loops] of rows) {
    const d = new Decoder(bytes(head(), blocks, PIXEL, TRAILER));
    assert.equal(d.loops, loops, name);
    assert.ok(d.readNextFrame(), name);
    assert.equal(d.readNextFrame(), null, name);
  }
});

test('input given as a view into larger memory: only the view is read, and only once', () => {
  const e = new gif.Encoder(3, 2, Buffer.from([1, 2, 3, 4, 5, 6, 7, 8, 9]));
  e.addFrame(gif.Frame.fromIndexedPixels(3, 2, Buffer.from([0, 1, 2, 2, 1, 0])));
  const stream = e.getBuffer();
  // The stream at an odd offset, with bytes before it that would make it a different stream
  // (or none) if they were read, and no trailer after it... but the view ends at the trailer.
  const memory = new ArrayBuffer(stream.length + 37);
  const all = new Uint8Array(memory);
  all.fill(0x21);
  all.set(stream, 17);
  const view = new Uint8Array(memory, 17, stream.length);
  const d = new Decoder(view);
  all.fill(0);  // the decoder has its own copy
  const f = d.readNextFrame();
  assert.deepEqual([...f.buffer], [0, 1, 2, 2, 1, 0]);
  assert.equal(d.readNextFrame(), null);
  // A view that stops one byte short of the trailer is a stream without one.
  const short = new Uint8Array(memory, 17, stream.length - 1);
  all.set(stream, 17);
  const d2 = new Decoder(short);
  d2.readNextFrame();
  assert.throws(() => d2.readNextFrame(), { message: 'Failed to get next frame info: unexpected end of file' });
  // An empty view of a non-empty buffer.
  assert.throws(() => new Decoder(new Uint8Array(memory, 5, 0)), { message: 'Failed to create a GIF decoder: unexpected end of file' });
});

// ---- saved fuzz inputs ----------------------------------------------------------------------

const REASONS = new Set([
  'malformed GIF header', 'unexpected end of file', 'unknown block type encountered',
  'control extension has wrong length', 'memory limit reached', 'frame descriptor is out-of-bounds',
  'no color table available for current frame', 'invalid minimal code size', 'image is too large',
  'invalid code in LZW stream', 'no end code in lzw stream', 'image truncated', 'odd-sized buffer',
]);

// The settings tail of the reader's fuzz inputs, as fuzz/gif_reader_check.h reads it. The
// JavaScript API cannot switch on skipping frame decoding, so that bit is left out here.
function fuzzSettings(input) {
  const tail = input.length >= 4 ? input.subarray(input.length - 4) : Buffer.alloc(4);
  const stream = input.length >= 4 ? input.subarray(0, input.length - 4) : input;
  const v = tail[1] | (tail[2] << 8);
  let limit = v === 0 ? 50000000 : v === 0x7fff ? -1 : v < 0x8000 ? v : (v - 0x7fff) * 1024;
  const opts = { rgba: (tail[0] & 1) !== 0, consistency: (tail[0] & 2) !== 0, endCode: (tail[0] & 8) !== 0, unknown: (tail[0] & 16) !== 0, limit };
  // No limit only for streams whose frames all fit 32 MiB, as the fuzz target has it.
  if (limit === -1 && largestFrame(stream, opts) > 32 * 1024 * 1024) opts.limit = 32 * 1024 * 1024;
  return { stream, opts };
}

function largestFrame(stream, opts) {
  let largest = 0;
  try {
    const d = options(opts).readInfo(stream);
    for (let f; (f = d.nextFrameInfo()); ) largest = Math.max(largest, f.width * f.height * 4);
  } catch (e) {
    // Up to the first failure, as the fuzz target looks.
  }
  // And, as the fuzz target also does, every byte that could start an image descriptor, since
  // the run may read past the failure that ended the scan above.
  for (let i = 0; i + 9 <= stream.length; i++) {
    if (stream[i] === 0x2c) largest = Math.max(largest, (stream[i + 5] | (stream[i + 6] << 8)) * (stream[i + 7] | (stream[i + 8] << 8)) * 4);
  }
  return largest;
}

const crashers = path.join(__dirname, 'crashers', 'gif_reader');
const savedInputs = fs.existsSync(crashers) ? fs.readdirSync(crashers).sort() : [];

test('every saved input of the reader fuzz target reads or fails with a known reason', { skip: savedInputs.length === 0 && 'no saved reader inputs' }, () => {
  for (const name of savedInputs) {
    const { stream, opts } = fuzzSettings(fs.readFileSync(path.join(crashers, name)));
    for (const rgba of [opts.rgba, !opts.rgba]) {
      for (const method of ['readNextFrame', 'nextFrameInfo']) {
        const seen = outcomes(stream, { ...opts, rgba }, method, stream.length / 11 + 8);
        for (const o of seen) {
          if (typeof o !== 'string' || o === 'end') continue;
          const m = /^Failed to (?:create a GIF decoder|get next frame info): (.*)$/.exec(o);
          assert.ok(m && REASONS.has(m[1]), `${name} (${method}, ${rgba ? 'RGBA' : 'indexed'}): ${o}`);
        }
      }
    }
  }
});

// ---- decoding time ----------------------------------------------------------------------------

// The joined LZW data of a stream's first image, cut into sub-blocks of `size` bytes.
function rechunk(stream, size) {
  const tableBytes = 3 << ((stream[10] & 7) + 1);
  let p = 13 + tableBytes;
  while (stream[p] === 0x21) {
    p += 2;
    while (stream[p] !== 0) p += stream[p] + 1;
    p += 1;
  }
  const start = p + 10 + 1;  // descriptor, then the code size byte (no local table here)
  const parts = [];
  let q = start;
  while (stream[q] !== 0) {
    parts.push(stream.subarray(q + 1, q + 1 + stream[q]));
    q += stream[q] + 1;
  }
  const data = Buffer.concat(parts);
  const out = [];
  for (let i = 0; i < data.length; i += size) {
    const piece = data.subarray(i, i + size);
    out.push(Buffer.from([piece.length]), piece);
  }
  return Buffer.concat([stream.subarray(0, start), ...out, stream.subarray(q)]);
}

function imageStream(width, height) {
  const idx = Buffer.alloc(width * height);
  let x = 12345;
  for (let i = 0; i < idx.length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    idx[i] = x >>> 24;
  }
  const pal = Buffer.alloc(768);
  const e = new gif.Encoder(width, height, pal);
  e.addFrame(gif.Frame.fromIndexedPixels(width, height, idx));
  return rechunk(e.getBuffer(), 1);
}

const repeat = (n, block) => {
  const one = bytes(block);
  return Buffer.alloc(n * one.length).fill(one);
};

// name, stream of scale k, settings, frame method.
const shapes = [
  ['one frame in 1-byte sub-blocks', (k) => imageStream(256, 256 * k), {}, 'readNextFrame'],
  ['one frame in 1-byte sub-blocks, passed over with the end code check', (k) => imageStream(256, 256 * k), { endCode: true }, 'nextFrameInfo'],
  ['empty frames', (k) => bytes(head(), repeat(5000 * k, [0x2c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0]), TRAILER), {}, 'readNextFrame'],
  ['1 x 1 frames', (k) => bytes(head(), repeat(2000 * k, PIXEL), TRAILER), { rgba: true }, 'readNextFrame'],
  ['comments in the header part', (k) => bytes(head(), repeat(100000 * k, [0x21, 0xfe, 1, 0x41, 0]), PIXEL, TRAILER), {}, 'readNextFrame'],
  ['comments between frames', (k) => bytes(head(), PIXEL, repeat(100000 * k, [0x21, 0xfe, 1, 0x41, 0]), PIXEL, TRAILER), {}, 'nextFrameInfo'],
  ['graphic control extensions before one image', (k) => bytes(head(), repeat(60000 * k, gce({ delay: 3 })), PIXEL, TRAILER), {}, 'readNextFrame'],
  ['unknown blocks, skipped', (k) => bytes(head(), PIXEL, repeat(150000 * k, [0x99, 1, 0, 0]), PIXEL, TRAILER), { unknown: true }, 'readNextFrame'],
  ['one comment in 1-byte sub-blocks', (k) => bytes(head(), 0x21, 0xfe, repeat(300000 * k, [1, 0x41]), 0, PIXEL, TRAILER), {}, 'readNextFrame'],
  ['loop extensions in the header part', (k) => bytes(head(), repeat(40000 * k, [0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, 5, 0, 0]), PIXEL, TRAILER), {}, 'readNextFrame'],
];

function decodeAll(stream, opts, method) {
  const d = options(opts).readInfo(stream);
  let frames = 0;
  while (d[method]()) frames++;
  return frames;
}

// The fastest of five runs: other processes on the machine only ever add time, so the minimum
// is the figure least disturbed by them.
function timeOf(fn) {
  let best = Infinity;
  for (let i = 0; i < 5; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return best;
}

test('decoding time grows linearly with the input', (t) => {
  // Timing is noisy on a shared machine, so the bound is loose: 8 times the input may take up
  // to 40 times as long. A quadratic path would take about 64 times as long.
  for (const [name, make, opts, method] of shapes) {
    const one = make(1), eight = make(8);
    const frames1 = decodeAll(one, opts, method), frames8 = decodeAll(eight, opts, method);
    assert.ok(frames8 >= frames1, name);
    // A quadratic path is over the bound on every attempt; the test suite's other files running
    // beside this one can put a single attempt over it, so a shape fails only after three.
    let ratio = Infinity;
    for (let attempt = 0; attempt < 3 && ratio >= 40; attempt++) {
      const t1 = timeOf(() => decodeAll(one, opts, method));
      const t8 = timeOf(() => decodeAll(eight, opts, method));
      ratio = t8 / Math.max(t1, 0.05);
      t.diagnostic(`${name}: ${one.length} bytes in ${t1.toFixed(2)} ms, ${eight.length} bytes in ${t8.toFixed(2)} ms, ratio ${ratio.toFixed(1)}`);
    }
    assert.ok(ratio < 40, `${name}: 8 times the input took ${ratio.toFixed(1)} times as long`);
  }
});

// ---- refusals that must come before any large work ------------------------------------------

const { spawnSync } = require('node:child_process');
const root = path.resolve(__dirname, '..');

// Runs `body` in a fresh node process with the module as `gif`; returns what the body prints
// last as JSON.
// Under the sanitizer run (npm run test:asan) ASan keeps freed memory in quarantine to catch late
// uses, so resident sizes would count memory the module gave back; the children measured here
// run without it.
const sanitized = /asan/.test(process.env.LD_PRELOAD || '');
const childEnv = sanitized
  ? { ...process.env, ASAN_OPTIONS: `${process.env.ASAN_OPTIONS || ''}:quarantine_size_mb=0:thread_local_quarantine_size_kb=0` }
  : process.env;

function inChild(body, args = []) {
  const script = `'use strict'; const gif = require(${JSON.stringify(root)}); ${body}`;
  const r = spawnSync(process.execPath, [...args, '-e', script], { encoding: 'utf8', maxBuffer: 1 << 24, env: childEnv });
  assert.equal(r.status, 0, `child failed (status ${r.status}, signal ${r.signal}):\n${r.stderr}`);
  const lines = r.stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
}

// The WebAssembly build copies every Buffer argument into its heap for the call, before the
// module sees its size (the host's Node-API gives the module a pointer into its own memory).
const copiesArguments = process.env.GIFSMITH_FORCE_WASM === '1' &&
  'the WebAssembly build copies each Buffer argument into its heap before the call can look at it';

test('frame factories refuse a buffer of the wrong size before copying it', { skip: copiesArguments }, () => {
  // A 512 MB buffer one byte too long for its frame (zero-filled pages the child never touches):
  // a copy made before the size check would add its full size to the peak resident size.
  const rows = [
    ['fromRgba', 'gif.Frame.fromRgba(8192, 16384, big)'],
    ['fromRgb', 'gif.Frame.fromRgb(1, 1, big)'],
    ['fromIndexedPixels, large pixels', 'gif.Frame.fromIndexedPixels(1, 1, big)'],
    ['fromIndexedPixels, large palette', 'gif.Frame.fromIndexedPixels(1, 1, Buffer.alloc(2), big)'],
  ];
  for (const [name, call] of rows) {
    const { message, code, grewMB } = inChild(`
const big = Buffer.alloc(512 * 1024 * 1024 + 1);
const before = process.resourceUsage().maxRSS;
let error = {};
try { ${call}; } catch (e) { error = e; }
console.log(JSON.stringify({ message: error.message, code: error.code, grewMB: (process.resourceUsage().maxRSS - before) / 1024 }));
`);
    assert.deepEqual({ message, code }, { message: 'Buffer size mismatch', code: 'InvalidArg' }, name);
    assert.ok(grewMB < 64, `${name}: the peak resident size grew by ${grewMB.toFixed(0)} MB for a refused call`);
  }
});

// ---- caller memory that another thread writes -----------------------------------------------

test('caller bytes in shared memory that another thread rewrites are read once', async (t) => {
  const { Worker } = require('node:worker_threads');
  // One byte flips between 0 and 255 while the calls run. As an index it is inside a
  // one-colour palette or 765 bytes past it; the palette is the start of a larger zeroed
  // ArrayBuffer, so a read past it stays in readable memory and shows as a colour the palette
  // does not hold.
  const count = 4096;
  const at = 2048;
  const shared = new Uint8Array(new SharedArrayBuffer(count));
  const stop = new Int32Array(new SharedArrayBuffer(4));
  const palette = new Uint8Array(new ArrayBuffer(4096), 0, 3);
  palette.set([1, 2, 3]);
  const worker = new Worker(
    `const { workerData, parentPort } = require('node:worker_threads');
const a = new Uint8Array(workerData.shared), stop = new Int32Array(workerData.stop);
parentPort.postMessage('flipping');
while (Atomics.load(stop, 0) === 0) for (let k = 0; k < 1000; k++) { Atomics.store(a, ${at}, 255); Atomics.store(a, ${at}, 0); }`,
    { eval: true, workerData: { shared: shared.buffer, stop: stop.buffer } },
  );
  await new Promise((resolve) => worker.once('message', resolve));
  const outsidePalette = `Index 255 at pixel ${at} is outside the palette of 1 colours`;
  // [name, call, what a successful call must give, the one refusal allowed]
  const rows = [
    ['indexedToRgba', () => gif.indexedToRgba(shared, palette), (out) => assert.deepEqual([...out.subarray(4 * at, 4 * at + 4)], [1, 2, 3, 255]), outsidePalette],
    ['indexedToHex', () => gif.indexedToHex(shared, palette), (out) => assert.equal(out[at], '#010203'), outsidePalette],
    // The global colour table written is the palette the encoder keeps and reports.
    ['Encoder palette', () => new gif.Encoder(1, 1, shared.subarray(at, at + 3)), (e) => assert.equal(e.getBuffer()[13], e.palette[0]), null],
  ];
  try {
    for (const [name, call, check, refusal] of rows) {
      let refused = 0;
      for (let i = 0; i < 400; i++) {
        let out;
        try {
          out = call();
        } catch (e) {
          assert.equal(e.message, refusal, name);
          refused++;
          continue;
        }
        check(out);
      }
      t.diagnostic(`${name}: ${400 - refused} calls succeeded, ${refused} refused`);
    }
  } finally {
    Atomics.store(stop, 0, 1);
    await worker.terminate();
  }
});

// ---- sparse arrays --------------------------------------------------------------------------

test('a sparse array of huge length is refused without reserving room for its length', () => {
  const hole = { message: 'The array holds an element of another type than string at index `0`, so it cannot become a list of strings', code: 'InvalidArg' };
  const tooLong = (n) => ({ message: `The array of ${n} elements is too long: at most 1073741824 strings can be converted`, code: 'InvalidArg' });
  const calls = ['gif.hexToRgba(a)', 'gif.hexToRgb(a)', 'gif.Frame.fromHex(1, 1, a)'];
  // [length, first string or none, expected error]
  const rows = [
    [2 ** 32 - 1, null, tooLong(4294967295)],
    [2 ** 30 + 1, '#000', tooLong(1073741825)],
    [1e9, null, hole],
    [2 ** 30, null, hole],
    [1e9, '#000', { ...hole, message: hole.message.replace('`0`', '`1`') }],
  ];
  // Each call runs in a fresh process, and the whole table once more inside a worker, so that an
  // abort shows as a failed child rather than ending the test run.
  const body = (inWorker) => `
const results = [];
for (const [length, first] of ${JSON.stringify(rows.map(([length, first]) => [length, first]))}) {
  for (const call of ${JSON.stringify(calls)}) {
    const a = [];
    if (first !== null) a[0] = first;
    a.length = length;
    try { new Function('gif', 'a', call)(gif, a); results.push(null); } catch (e) { results.push({ message: e.message, code: e.code }); }
  }
}
${inWorker ? "require('node:worker_threads').parentPort.postMessage(results);" : 'console.log(JSON.stringify(results));'}`;
  const expected = rows.flatMap(([, , error]) => calls.map(() => error));
  assert.deepEqual(inChild(body(false)), expected, 'main thread');
  const viaWorker = inChild(`
const { Worker } = require('node:worker_threads');
const w = new Worker(${JSON.stringify(`const gif = require(${JSON.stringify(root)});`)} + ${JSON.stringify(body(true))}, { eval: true });
w.once('message', (m) => console.log(JSON.stringify(m)));
w.once('error', (e) => console.log(JSON.stringify(String(e))));
`);
  assert.deepEqual(viaWorker, expected, 'in a worker');
});

// ---- interlaced frames ----------------------------------------------------------------------

test('an interlaced frame is decoded in its own buffer: no second frame-sized buffer, at the peak or after', () => {
  // A 7000 x 7000 frame of index 0 (49 MB of indices, under the default limit of 50 MB) from a
  // stream of a few kilobytes, with the interlace flag set: every row is the same, so its
  // pixels are those of the plain frame whatever the row order.
  const w = 7000, h = 7000;
  const e = new gif.Encoder(w, h, Buffer.from([0, 0, 0, 255, 255, 255]));
  e.addFrame(gif.Frame.fromIndexedPixels(w, h, Buffer.alloc(w * h)));
  const stream = e.getBuffer();
  let p = 13 + (3 << ((stream[10] & 7) + 1));
  while (stream[p] === 0x21) {
    p += 2;
    while (stream[p] !== 0) p += stream[p] + 1;
    p += 1;
  }
  assert.equal(stream[p], 0x2c);
  stream[p + 9] |= 0x40;
  const file = path.join(require('node:os').tmpdir(), `gifsmith-interlaced-${process.pid}.gif`);
  fs.writeFileSync(file, stream);
  try {
    const { peakMB, keptMB, zeros, interlaced } = inChild(`
const stream = require('node:fs').readFileSync(${JSON.stringify(file)});
// Native finalisers run from the event loop, so each collection is followed by a turn of it.
const settle = async () => { for (let i = 0; i < 4; i++) { global.gc(); await new Promise(setImmediate); } };
(async () => {
// The peak resident size of this process (VmHWM), reset to the current size before decoding.
const fs = require('node:fs');
const peakNow = () => Number(/VmHWM:\\s+(\\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
// The WebAssembly heap never shrinks, so there what is kept is the bytes in use in it.
const wasmHeap = require.cache[require.resolve(${JSON.stringify(path.join(root, 'wasm.js'))})]?.gifsmithHeap;
const keptNow = () => (wasmHeap ? wasmHeap.inUse() : process.memoryUsage().rss);
await settle();
const start = process.memoryUsage().rss;
const keptStart = keptNow();
fs.writeFileSync('/proc/self/clear_refs', '5');
const d = new gif.Decoder(stream);
let f = d.readNextFrame();
const peak = peakNow() - start;
const zeros = f.buffer.every((b) => b === 0), interlaced = f.interlaced;
f = null;
await settle();
const kept = keptNow() - keptStart;
console.log(JSON.stringify({ peakMB: peak / 1048576, keptMB: kept / 1048576, zeros, interlaced, decoder: d.width }));
})();
`, ['--expose-gc']);
    assert.ok(zeros, 'every pixel is index 0');
    assert.equal(interlaced, false, 'the rows are in display order');
    const frameMB = (w * h) / 1048576;
    assert.ok(peakMB < 1.5 * frameMB, `decoding a ${frameMB.toFixed(0)} MB frame raised the peak resident size by ${peakMB.toFixed(0)} MB`);
    assert.ok(keptMB < frameMB / 2, `the decoder kept ${keptMB.toFixed(0)} MB after its ${frameMB.toFixed(0)} MB frame was dropped`);
  } finally {
    fs.rmSync(file, { force: true });
  }
});
