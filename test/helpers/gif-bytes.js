'use strict';
// Builds GIF byte streams block by block for the decoder tests, so that a test shows the bytes
// it is about instead of an opaque hex string. Every builder returns a Buffer; gif() joins any
// mix of Buffers, byte arrays and numbers. Nothing here validates: hostile streams are the point.

const TRAILER = 0x3b;

function bytes(...parts) {
  const out = [];
  const add = (p) => {
    if (p === undefined || p === null) return;
    if (typeof p === 'number') out.push(p & 0xff);
    else if (typeof p === 'string') for (const ch of p) out.push(ch.charCodeAt(0) & 0xff);
    else if (p instanceof Uint8Array) for (const b of p) out.push(b);
    else if (Array.isArray(p)) p.forEach(add);
    else throw new TypeError(`cannot turn ${typeof p} into bytes`);
  };
  parts.forEach(add);
  return Buffer.from(out);
}

const gif = bytes;
const u16 = (n) => [n & 0xff, (n >> 8) & 0xff];

function header(version = '89a') {
  return bytes('GIF' + version);
}

// The size field N of a colour table holding `colours` entries: 3 * 2^(N+1) bytes.
function sizeField(colours) {
  let n = 0;
  while (2 << n < colours && n < 7) n++;
  return n;
}

// A colour table from [r, g, b] triples (or flat bytes), padded with black to 2^(sizeBits+1)
// entries; pass `entries` to cut it short on purpose.
function colorTable(colours, { sizeBits, entries } = {}) {
  const flat = bytes(colours);
  const bits = sizeBits ?? sizeField(flat.length / 3);
  const full = Buffer.alloc(3 << (bits + 1));
  flat.copy(full, 0, 0, Math.min(flat.length, full.length));
  return entries === undefined ? full : full.subarray(0, entries * 3);
}

// Logical screen descriptor plus global colour table (when `palette` is given).
function screen({ width, height, palette, sizeBits, background = 0, aspect = 0, tableEntries } = {}) {
  let flags = 0;
  let table = Buffer.alloc(0);
  if (palette) {
    table = colorTable(palette, { sizeBits, entries: tableEntries });
    flags = 0x80 | (sizeBits ?? sizeField(bytes(palette).length / 3));
  }
  return bytes(u16(width), u16(height), flags, background, aspect, table);
}

// Data cut into sub-blocks of at most `chunk` bytes, with the zero-length terminator unless
// `terminate` is false.
function subBlocks(data, { chunk = 255, terminate = true } = {}) {
  const d = bytes(data);
  const out = [];
  for (let i = 0; i < d.length; i += chunk) {
    const n = Math.min(chunk, d.length - i);
    out.push(n, d.subarray(i, i + n));
  }
  if (terminate) out.push(0);
  return bytes(out);
}

function extension(label, data, options) {
  return bytes(0x21, label, subBlocks(data, options));
}

// Graphic control extension. `blockSize` other than 4 writes a malformed one of that size.
function gce({ disposal = 0, userInput = false, transparent = null, delay = 0, transparentByte, blockSize = 4 } = {}) {
  const flags = ((disposal & 7) << 2) | (userInput ? 2 : 0) | (transparent === null ? 0 : 1);
  const fields = bytes(flags, u16(delay), transparent ?? transparentByte ?? 0);
  const body = Buffer.alloc(blockSize);
  fields.copy(body, 0, 0, Math.min(4, blockSize));
  return bytes(0x21, 0xf9, blockSize, body, 0);
}

// NETSCAPE2.0 looping extension as encoders write it: an 11-byte block, then [1, lo, hi].
function netscape(count, { subId = 1, id = 'NETSCAPE2.0' } = {}) {
  return bytes(0x21, 0xff, id.length, id, 3, subId, u16(count), 0);
}

function comment(data, options) {
  return extension(0xfe, data, options);
}

// Image descriptor and local colour table (when `palette` is given).
function imageDescriptor({ left = 0, top = 0, width, height, interlaced = false, palette, sizeBits, tableEntries } = {}) {
  let flags = interlaced ? 0x40 : 0;
  let table = Buffer.alloc(0);
  if (palette) {
    table = colorTable(palette, { sizeBits, entries: tableEntries });
    flags |= 0x80 | (sizeBits ?? sizeField(bytes(palette).length / 3));
  }
  return bytes(0x2c, u16(left), u16(top), u16(width), u16(height), flags, table);
}

// Packs LZW codes least significant bit first. Each code is written at the width a GIF decoder
// expects at that point: minimum code size + 1 after a clear code, one bit more once the next
// table entry no longer fits, at most 12. An entry { code, width } forces a width.
function packCodes(codes, minCodeSize) {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  let width = minCodeSize + 1;
  let next = clear + 2;
  let havePrev = false;
  let acc = 0;
  let count = 0;
  const out = [];
  for (const c of codes) {
    const code = typeof c === 'number' ? c : c.code;
    const w = typeof c === 'number' ? width : c.width;
    acc |= code << count;
    count += w;
    while (count >= 8) {
      out.push(acc & 0xff);
      acc >>>= 8;
      count -= 8;
    }
    if (code === clear) {
      width = minCodeSize + 1;
      next = clear + 2;
      havePrev = false;
      continue;
    }
    if (code === end) continue;
    if (havePrev && next < 4096) next++;
    if (next >= 1 << width && width < 12) width++;
    havePrev = true;
  }
  if (count > 0) out.push(acc & 0xff);
  return Buffer.from(out);
}

// Codes that spell `indices` with literals only: a clear code, one literal per pixel, the end
// code. Literal-only streams are valid LZW; the table fills and stays full ("deferred clear")
// on long ones unless `clearEvery` inserts clear codes.
function literalCodes(indices, minCodeSize, { clear = true, end = true, clearEvery = 0 } = {}) {
  const codes = [];
  if (clear) codes.push(1 << minCodeSize);
  let i = 0;
  for (const v of indices) {
    if (clearEvery && i > 0 && i % clearEvery === 0) codes.push(1 << minCodeSize);
    codes.push(v);
    i++;
  }
  if (end) codes.push((1 << minCodeSize) + 1);
  return codes;
}

// Image data: the minimum code size byte, then the packed codes (or `raw` bytes) in sub-blocks.
function imageData(minCodeSize, { codes, raw, chunk = 255, terminate = true } = {}) {
  const data = raw !== undefined ? bytes(raw) : packCodes(codes, minCodeSize);
  return bytes(minCodeSize, subBlocks(data, { chunk, terminate }));
}

// A whole image: descriptor, optional local table and image data spelling `indices` (or the
// given `codes` / `raw` data).
function image({ indices, codes, raw, minCodeSize = 2, chunk, lzw = {}, ...descriptor }) {
  const data =
    raw !== undefined || codes !== undefined ? { codes, raw, chunk } : { codes: literalCodes(indices, minCodeSize, lzw), chunk };
  return bytes(imageDescriptor(descriptor), imageData(minCodeSize, data));
}

// The rows of a display-order image in the order an interlaced stream holds them.
function interlaceRows(pixels, width, height) {
  const out = [];
  for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]])
    for (let y = start; y < height; y += step) out.push(...pixels.slice(y * width, (y + 1) * width));
  return out;
}

// A small palette of distinct colours: entry i is (i*7+1, i*13+2, 255-i).
function testPalette(colours) {
  const p = [];
  for (let i = 0; i < colours; i++) p.push([(i * 7 + 1) & 0xff, (i * 13 + 2) & 0xff, (255 - i) & 0xff]);
  return p;
}

// A minimal valid GIF89a: `width` x `height` screen with a 4-colour global table and one frame
// spelling `indices` (default all zeros).
function simpleGif({ width = 2, height = 2, indices, version = '89a', before = [], after = [] } = {}) {
  return gif(
    header(version),
    screen({ width, height, palette: testPalette(4) }),
    before,
    image({ width, height, indices: indices ?? new Array(width * height).fill(0) }),
    after,
    TRAILER,
  );
}

module.exports = {
  TRAILER,
  bytes,
  gif,
  u16,
  header,
  sizeField,
  colorTable,
  screen,
  subBlocks,
  extension,
  gce,
  netscape,
  comment,
  imageDescriptor,
  packCodes,
  literalCodes,
  imageData,
  image,
  interlaceRows,
  testPalette,
  simpleGif,
};
