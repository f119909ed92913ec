#!/usr/bin/env node
'use strict';
// Writes the seed inputs of the fuzz targets into DIR/<target>/ (scripts/fuzz.sh calls it):
//   gif_reader         every corpus GIF, each followed by a few settings tails (the four bytes
//                      that fuzz/gif_reader_check.h reads from the end of its input)
//   lzw_decoder        the LZW data of the first frame of every corpus GIF, and the wuffs
//                      .giflzw streams, behind the five header bytes of fuzz/lzw_decoder_check.h
//   decoder_state      every corpus GIF behind a few of the heads that
//                      fuzz/decoder_state_check.h reads (settings, limit, the calls to make)
//   optimize           every corpus GIF behind a few of the heads that fuzz/optimize_check.h
//                      reads (what to ask of optimize, the memory limit)
//   encoder_roundtrip, frame_encoding, neuquant, hex, animation, quantize, lossy_lzw
//                      a few made-up inputs in their layouts
// Seeds only start the search; what libFuzzer finds from them goes into the same directories.
const fs = require('fs');
const path = require('path');

const out = process.argv[2];
// The shared corpus sits beside the checkout (../shared) or beside the worktrees' parent.
const corpus = (process.argv[3]
  ? [process.argv[3]]
  : [path.resolve(__dirname, '..', '..', 'shared', 'corpus'), path.resolve(__dirname, '..', '..', '..', 'shared', 'corpus')]
).find((dir) => fs.existsSync(dir));
if (!out) {
  console.error('usage: fuzz-seeds.js OUT_DIR [CORPUS_DIR]');
  process.exit(2);
}
if (!corpus) console.warn('fuzz-seeds: no GIF corpus beside the checkout; seeding the reader with two small GIFs only');

function files(dir, test) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...files(p, test));
    else if (test(entry.name)) found.push(p);
  }
  return found.sort();
}

function write(target, name, bytes) {
  const dir = path.join(out, target);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, name), bytes);
}

// Deterministic bytes for the made-up seeds.
function bytesFrom(seed, n) {
  const b = Buffer.alloc(n);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < n; i++) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    b[i] = x & 0xff;
  }
  return b;
}

// The first frame's minimum code size and joined LZW data, or null.
function firstFrameLzw(gif) {
  let p = 13;
  if (gif.length < p || gif.toString('latin1', 0, 3) !== 'GIF') return null;
  if (gif[10] & 0x80) p += 3 << ((gif[10] & 7) + 1);
  const skipBlocks = () => {
    while (p < gif.length && gif[p] !== 0) p += gif[p] + 1;
    p += 1;
  };
  while (p < gif.length) {
    const b = gif[p];
    if (b === 0x21) {
      p += 2;
      skipBlocks();
    } else if (b === 0x2c) {
      const flags = gif[p + 9];
      p += 10;
      if (flags & 0x80) p += 3 << ((flags & 7) + 1);
      const size = gif[p++];
      const parts = [];
      while (p < gif.length && gif[p] !== 0) {
        parts.push(gif.subarray(p + 1, p + 1 + gif[p]));
        p += gif[p] + 1;
      }
      return { size, data: Buffer.concat(parts) };
    } else {
      return null;
    }
  }
  return null;
}

// Tails for the reader: indexed defaults; RGBA; every flag with a 300-byte limit; the end-code
// check with a 64 KiB limit and mixed frame methods.
const readerTails = [
  [0x00, 0x00, 0x00, 0x00],
  [0x01, 0x00, 0x00, 0x55],
  [0x1f, 0x2c, 0x01, 0xaa],
  [0x08, 0x40, 0x80, 0x0f],
];

// Without the corpus: a 1 x 1 still and a two-frame animation with a loop count.
const u16 = (n) => [n & 0xff, n >> 8];
const pixel = [0x2c, 0, 0, 0, 0, ...u16(1), ...u16(1), 0, 2, 2, 0x44, 0x01, 0];
const screen = [...Buffer.from('GIF89a'), ...u16(1), ...u16(1), 0x80, 0, 0, 0, 0, 0, 255, 255, 255];
const fallback = [
  Buffer.from([...screen, ...pixel, 0x3b]),
  Buffer.from([...screen, 0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, 0, 0, 0,
    0x21, 0xf9, 4, 0x05, 10, 0, 0, 0, ...pixel, 0x21, 0xf9, 4, 0x08, 10, 0, 0, 0, ...pixel, 0x3b]),
];
fallback.forEach((gif, i) => readerTails.forEach((tail, k) => write('gif_reader', `s${i}-${k}`, Buffer.concat([gif, Buffer.from(tail)]))));

// Heads for the decoder state check: flags, the limit (signed 16-bit), the number of calls and
// the calls (0 nextFrameInfo, 1 readNextFrame, 2 palette, 3 properties). Indexed output reading
// every frame; RGBA output mixing the calls under a small limit; every check with no limit;
// the limit 0 that must be refused.
const stateHeads = [
  [0x00, 0x00, 0x10, 8, 3, 2, 1, 1, 1, 1, 1, 1],
  [0x01, 0x00, 0x40, 12, 0, 2, 1, 3, 0, 1, 2, 1, 0, 1, 1, 3],
  [0x0f, 0xff, 0xff, 10, 1, 0, 1, 0, 1, 2, 1, 1, 1, 1],
  [0x01, 0x00, 0x00, 6, 1, 1, 1, 1, 1, 1],
];
fallback.forEach((gif, i) => stateHeads.forEach((head, k) => write('decoder_state', `s${i}-${k}`, Buffer.concat([Buffer.from(head), gif]))));

// Heads for the optimize check: flags, lossy amount, colour count, tolerance, and the memory limit
// in 16 KiB steps (after 4 of them). Lossless under 4 MiB; lossy 80 under 16 MiB; 16 colours
// with Floyd-Steinberg on three threads; a tolerance with ordered dithering under 1 MiB.
const optimizeHeads = [
  [0x00, 0, 0, 0, 252, 0],
  [0x01, 79, 0, 0, 0xfc, 0x03],
  [0x1a, 0, 14, 0, 0xfc, 0x03],
  [0x24, 0, 0, 12, 60, 0],
];
fallback.forEach((gif, i) => optimizeHeads.forEach((head, k) => write('optimize', `s${i}-${k}`, Buffer.concat([Buffer.from(head), gif]))));

const gifs = corpus ? files(corpus, (n) => n.endsWith('.gif')) : [];
gifs.forEach((file, i) => {
  const gif = fs.readFileSync(file);
  // The largest files are cut to what the reader target takes (64 KiB with the tail).
  const body = gif.subarray(0, 65532);
  readerTails.forEach((tail, k) => {
    if ((i + k) % 2 === 0 || k === 0) write('gif_reader', `c${i}-${k}`, Buffer.concat([body, Buffer.from(tail)]));
  });
  stateHeads.forEach((head, k) => {
    if ((i + k) % 2 === 0) write('decoder_state', `c${i}-${k}`, Buffer.concat([Buffer.from(head), gif.subarray(0, 65536 - head.length)]));
  });
  optimizeHeads.forEach((head, k) => {
    if ((i + k) % 2 === 0) write('optimize', `c${i}-${k}`, Buffer.concat([Buffer.from(head), gif.subarray(0, 65536 - head.length)]));
  });
  const lzw = firstFrameLzw(gif);
  if (lzw && lzw.size >= 1 && lzw.size <= 11 && lzw.data.length <= 16384) {
    // Size byte (size - 1), capacity 4 KiB or 1 MiB, cut seed, drain mode.
    const capacity = i % 2 ? [0x00, 0x10] : [0x00, 0x80 | 0x7f];
    write('lzw_decoder', `f${i}`, Buffer.concat([Buffer.from([lzw.size - 1, ...capacity, i & 0xff, i & 1]), lzw.data]));
  }
});
for (const file of corpus ? files(corpus, (n) => n.endsWith('.giflzw')) : []) {
  const raw = fs.readFileSync(file);
  const name = path.basename(file).replace(/[^A-Za-z0-9.]/g, '_');
  write('lzw_decoder', name, Buffer.concat([Buffer.from([raw[0] - 1, 0xff, 0xff, 0x81, 1]), raw.subarray(1, 16385)]));
}

for (let i = 0; i < 24; i++) write('encoder_roundtrip', `r${i}`, bytesFrom(1000 + i, 48 + 8 * i));
for (let i = 0; i < 24; i++) write('frame_encoding', `f${i}`, bytesFrom(2000 + i, 32 + 8 * i));

// Animation plans: seed, screen size, loop count, speed, scan flag, colour count, then bytes
// for the first frame's alpha and the frames' changes.
for (let i = 0; i < 16; i++) {
  const head = Buffer.from([i, 0, 0, 0, 8 + 5 * i, 4 + 3 * i, i & 3, 0, 1 + i, i % 4 === 3 ? 200 : 0, [2, 9, 40, 250][i % 4]]);
  write('animation', `a${i}`, Buffer.concat([head, bytesFrom(2000 + i, 64 + 32 * i)]));
}

for (let i = 0; i < 8; i++) {
  const factor = [1, 10, 30, 0xff][i % 4];
  const colours = [256, 16, 1, 1023][i % 4];
  write('neuquant', `n${i}`, Buffer.concat([Buffer.from([factor, colours & 0xff, colours >> 8]), bytesFrom(7 + i, 64 << i)]));
}

for (let i = 0; i < 8; i++) {
  const head = Buffer.from([[254, 14, 0, 126][i % 4], i % 3, [128, 1, 255, 0][i % 4], [10, 1, 30, 3][i % 4], [15, 31, 7, 63][i % 4]]);
  write('quantize', `q${i}`, Buffer.concat([head, bytesFrom(300 + i, 256 << (i % 5))]));
}

for (let i = 0; i < 8; i++) {
  const entries = [255, 3, 15, 127][i % 4];
  // Half of them with free pixels: each index followed by its byte of free flag and shown colour.
  const withFree = i >= 4;
  const head = Buffer.from([[80, 0, 200, 30][i % 4], entries, i % 2 ? 0xff : 1, withFree ? 1 : 0]);
  const indices = bytesFrom(500 + i, 512 << (i % 4)).map((b) => b % (entries + 2));
  const pixels = withFree ? Buffer.from(Array.from(indices).flatMap((x, k) => [x, (k * 37 + x) & 0xff])) : indices;
  write('lossy_lzw', `l${i}`, Buffer.concat([head, bytesFrom(400 + i, 3 * (entries + 1)), pixels]));
}

const hexSeeds = [
  '#abc', 'abc', '##abc', 'abcd', '#ABCDEF', '#12345678', '+1+2+3', '#12345', '#', '',
  '#GG0000', '#zzz', '#1', '#abcd', '#aabbccdd', '\u00e9a', '#-1-2-3', '#1+2+3+', '# 12345',
];
write('hex', 'h0', Buffer.from(hexSeeds.join('\0'), 'utf8'));
hexSeeds.forEach((s, i) => write('hex', `h${i + 1}`, Buffer.concat([Buffer.from(s, 'utf8'), Buffer.from([0]), bytesFrom(i, 12)])));
