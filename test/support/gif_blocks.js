'use strict';
// A small, strict reader of the block structure of the GIF streams our encoder writes, for
// tests that look at single bytes: header and screen, colour tables, extensions, descriptors,
// the LZW minimum code size and the sub-block framing. It does not decompress (the module's
// Decoder and giflib do that); it throws on anything that is not well formed.

function u16(buf, at) {
  return buf[at] | (buf[at + 1] << 8);
}

// Reads data sub-blocks starting at `at`; returns their lengths, the joined bytes and the
// offset after the terminator.
function readSubBlocks(buf, at) {
  const lengths = [];
  const parts = [];
  for (;;) {
    if (at >= buf.length) throw new Error(`sub-blocks run past the end at ${at}`);
    const len = buf[at++];
    if (len === 0) break;
    if (at + len > buf.length) throw new Error(`sub-block of ${len} bytes runs past the end`);
    lengths.push(len);
    parts.push(buf.subarray(at, at + len));
    at += len;
  }
  return { lengths, data: Buffer.concat(parts), end: at };
}

function tableBytes(packed) {
  return 3 * (1 << ((packed & 7) + 1));
}

// Parses a whole stream (with trailer, as getBuffer returns it). Result:
//   { width, height, packed, background, aspect, globalTable,
//     blocks: [ {kind:'loop', loops, bytes} | {kind:'gce', packed, disposal, userInput,
//               hasTransparent, delay, transparent, bytes} | {kind:'image', left, top, width,
//               height, packed, localTable, minCodeSize, subBlockLengths, data, bytes} ],
//     frames: [ {gce, image} ], trailerAt }
// `bytes` is each block's own slice of the stream.
function parseGif(buf) {
  buf = Buffer.from(buf.buffer, buf.byteOffset, buf.length);
  if (buf.length < 13) throw new Error('stream shorter than header and screen descriptor');
  if (buf.subarray(0, 6).toString('latin1') !== 'GIF89a') throw new Error('not a GIF89a header');
  const out = {
    width: u16(buf, 6),
    height: u16(buf, 8),
    packed: buf[10],
    background: buf[11],
    aspect: buf[12],
    globalTable: null,
    blocks: [],
    frames: [],
    trailerAt: -1,
  };
  let at = 13;
  if (out.packed & 0x80) {
    const n = tableBytes(out.packed);
    out.globalTable = buf.subarray(at, at + n);
    at += n;
  }
  let pendingGce = null;
  while (at < buf.length) {
    const start = at;
    const introducer = buf[at++];
    if (introducer === 0x3b) {
      out.trailerAt = start;
      if (at !== buf.length) throw new Error('bytes after the trailer');
      break;
    }
    if (introducer === 0x21) {
      const label = buf[at++];
      if (label === 0xf9) {
        if (buf[at] !== 4 || buf[at + 5] !== 0) throw new Error('malformed graphic control extension');
        const packed = buf[at + 1];
        const gce = {
          kind: 'gce',
          packed,
          disposal: (packed >> 2) & 7,
          userInput: (packed & 2) !== 0,
          hasTransparent: (packed & 1) !== 0,
          delay: u16(buf, at + 2),
          transparent: buf[at + 4],
        };
        at += 6;
        gce.bytes = buf.subarray(start, at);
        if (pendingGce) throw new Error(`two graphic control extensions before one image (at ${start})`);
        pendingGce = gce;
        out.blocks.push(gce);
      } else if (label === 0xff) {
        if (buf[at] !== 11) throw new Error('application extension block size is not 11');
        const ident = buf.subarray(at + 1, at + 12).toString('latin1');
        const sub = readSubBlocks(buf, at + 12);
        const block = { kind: 'app', ident, data: sub.data, subBlockLengths: sub.lengths };
        if (ident === 'NETSCAPE2.0' && sub.data.length === 3 && sub.data[0] === 1) {
          block.kind = 'loop';
          block.loops = u16(sub.data, 1);
        }
        at = sub.end;
        block.bytes = buf.subarray(start, at);
        out.blocks.push(block);
      } else {
        throw new Error(`unexpected extension label 0x${label.toString(16)}`);
      }
      continue;
    }
    if (introducer === 0x2c) {
      const image = {
        kind: 'image',
        left: u16(buf, at),
        top: u16(buf, at + 2),
        width: u16(buf, at + 4),
        height: u16(buf, at + 6),
        packed: buf[at + 8],
        localTable: null,
      };
      at += 9;
      if (image.packed & 0x80) {
        const n = tableBytes(image.packed);
        image.localTable = buf.subarray(at, at + n);
        at += n;
      }
      image.minCodeSize = buf[at++];
      const sub = readSubBlocks(buf, at);
      image.subBlockLengths = sub.lengths;
      image.data = sub.data;
      at = sub.end;
      image.bytes = buf.subarray(start, at);
      out.blocks.push(image);
      out.frames.push({ gce: pendingGce, image });
      pendingGce = null;
      continue;
    }
    throw new Error(`unknown block introducer 0x${introducer.toString(16)} at ${start}`);
  }
  if (out.trailerAt < 0) throw new Error('no trailer');
  if (pendingGce) throw new Error('graphic control extension without an image');
  return out;
}

// Packs LZW codes, each given with its bit width, least significant bit first: how a
// hand-worked code sequence becomes the bytes of a GIF image data stream.
function packCodes(codes) {
  const bytes = [];
  let acc = 0;
  let bits = 0;
  for (const [code, width] of codes) {
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push(acc & 0xff);
      acc >>>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) bytes.push(acc & 0xff);
  return Buffer.from(bytes);
}

module.exports = { parseGif, packCodes };
