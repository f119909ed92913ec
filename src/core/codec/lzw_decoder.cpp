#include "core/codec/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace gifsmith::codec {
namespace {

inline uint64_t loadLittleEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// One unaligned 16-byte move; the source may overlap the destination's tail, which the
// callers only use for bytes they overwrite afterwards.
inline void copy16(uint8_t* dst, const uint8_t* src) {
  uint8_t chunk[16];
  std::memcpy(chunk, src, 16);
  std::memcpy(dst, chunk, 16);
}

// Tops the bit buffer up to at least `width` bits. Eight bytes are loaded at once while they
// are available (the buffer then holds 56 to 63 bits, enough for four 12-bit codes); the last
// few bytes of a piece go in one at a time. False when the input cannot supply `width` bits.
inline bool refill(uint64_t& bits, unsigned& count, const uint8_t*& in, const uint8_t* inEnd, unsigned width) {
  if (inEnd - in >= 8) {
    bits |= loadLittleEndian64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
    return true;
  }
  while (count <= 56 && in < inEnd) {
    bits |= uint64_t(*in++) << count;
    count += 8;
  }
  return count >= width;
}

}  // namespace

void LzwDecoder::begin(int minCodeSize) {
  bits_ = 0;
  bitCount_ = 0;
  in_ = inEnd_ = nullptr;
  pos_ = 0;
  prevLength_ = 0;
  draining_ = false;
  if (minCodeSize < 1 || minCodeSize > 11) {
    // Not a GIF code stream; the reader refuses such sizes before it gets here.
    finished_ = true;
    final_ = LzwStop::InvalidCode;
    return;
  }
  finished_ = false;
  minCodeSize_ = uint32_t(minCodeSize);
  clearCode_ = 1u << minCodeSize_;
  literalLimit_ = std::min<uint32_t>(clearCode_, 256);
  for (uint32_t code = 0; code < literalLimit_; ++code) length_[code] = 1;
  literalsPlaced_ = false;
  resetTable();
}

void LzwDecoder::resetTable() {
  width_ = minCodeSize_ + 1;
  next_ = clearCode_ + 2;
  prevLength_ = 0;
}

void LzwDecoder::feed(const uint8_t* data, size_t size) {
  in_ = data;
  inEnd_ = data + size;
}

LzwStop LzwDecoder::decode(uint8_t* out, size_t capacity) {
  if (finished_) return final_;
  // The string offsets are not kept up by drain(), so after it only draining makes sense.
  if (draining_) return drain();

  // While the output has this much room left, no string can reach its last
  // kLiteralArea bytes, so wide copies need no checks and the literal bytes can live there.
  const size_t fastEnd = capacity > kFastMargin ? capacity - kFastMargin : 0;
  if (fastEnd != 0 && !literalsPlaced_ && pos_ < fastEnd) {
    // The strings of the literal codes, so that the fast path treats them like any entry.
    // Later output overwrites them; by then only the careful path runs, which writes
    // literals directly.
    const size_t area = capacity - kLiteralArea;
    for (uint32_t code = 0; code < literalLimit_; ++code) {
      out[area + code] = uint8_t(code);
      offset_[code] = uint32_t(area + code);
    }
    literalsPlaced_ = true;
  }

  // The whole state lives in locals for the loop and is stored back once.
  uint64_t bits = bits_;
  unsigned count = bitCount_;
  const uint8_t* in = in_;
  const uint8_t* const inEnd = inEnd_;
  unsigned width = width_;
  uint32_t mask = (1u << width) - 1;
  uint32_t next = next_;
  size_t pos = pos_;
  uint32_t prevLength = prevLength_;  // the previous string starts at pos - prevLength
  const uint32_t clear = clearCode_;
  const uint32_t end = clear + 1;
  const uint32_t literalLimit = literalLimit_;
  // Codes from literalLimit to the end code need a closer look: literals that cannot be
  // palette indices, the clear code and the end code. One unsigned compare finds them.
  const uint32_t specialSpan = end + 1 - literalLimit;

  auto setWidth = [&](unsigned w) {
    width = w;
    mask = (1u << w) - 1;
  };

  LzwStop stop = LzwStop::OutputFull;
  for (;;) {
    // The common case: a literal or a table entry, with room in the output and a previous
    // code. The code is looked at before it is taken, so that anything else is left for the
    // careful path below.
    if (prevLength != 0 && literalsPlaced_) {
      while (pos < fastEnd) {
        if (count < width) {
          if (inEnd - in < 8) break;
          bits |= loadLittleEndian64(in) << count;
          in += (63 - count) >> 3;
          count |= 56;
        }
        const uint32_t code = uint32_t(bits) & mask;
        if (code >= next || code - literalLimit < specialSpan) break;
        bits >>= width;
        count -= width;
        // One 8-byte move covers most strings; longer ones carry on in 16-byte moves.
        const uint32_t length = length_[code];
        const uint8_t* const src = out + offset_[code];
        uint8_t* const dst = out + pos;
        uint64_t word;
        std::memcpy(&word, src, 8);
        std::memcpy(dst, &word, 8);
        for (uint32_t i = 8; i < length; i += 16) copy16(dst + i, src + i);
        if (next < kTableSize) {
          offset_[next] = uint32_t(pos - prevLength);
          length_[next] = uint16_t(prevLength + 1);
          if (++next > mask && width < kMaxCodeBits) setWidth(width + 1);
        }
        prevLength = length;
        pos += length;
      }
    }

    if (pos >= capacity) break;
    if (count < width && !refill(bits, count, in, inEnd, width)) {
      stop = LzwStop::NeedInput;
      break;
    }
    const uint32_t code = uint32_t(bits) & mask;
    bits >>= width;
    count -= width;

    // Everything else, with every check: near the end of the output, right after a clear
    // code, the entry about to be made, clear, end and invalid codes.
    uint32_t length;
    if (code > end) {
      // A table entry, or the entry about to be made (the previous string plus its own first
      // byte). Either way the bytes to copy lie wholly before `pos`: an entry made from the
      // previous code ends one byte into the string that followed it.
      uint8_t* const dst = out + pos;
      const uint8_t* src;
      uint32_t copyLength;
      if (code < next) {
        src = out + offset_[code];
        length = length_[code];
        copyLength = length;
      } else if (code == next && prevLength != 0) {
        src = out + (pos - prevLength);
        length = prevLength + 1;
        copyLength = prevLength;
      } else {
        stop = LzwStop::InvalidCode;
        break;
      }
      const size_t room = capacity - pos;
      if (room >= size_t(copyLength) + 16) {
        copy16(dst, src);
        for (uint32_t i = 16; i < copyLength; i += 16) copy16(dst + i, src + i);
      } else {
        std::memcpy(dst, src, std::min<size_t>(copyLength, room));
      }
      // The entry about to be made ends with the first byte of the previous string.
      if (copyLength != length && room > copyLength) dst[copyLength] = *src;
    } else if (code < literalLimit) {
      out[pos] = uint8_t(code);
      length = 1;
    } else if (code == clear) {
      setWidth(minCodeSize_ + 1);
      next = clear + 2;
      prevLength = 0;
      continue;
    } else if (code == end) {
      stop = LzwStop::EndCode;
      break;
    } else {
      // A literal of 256 or more, possible with minimum code sizes 9 to 11.
      stop = LzwStop::InvalidCode;
      break;
    }

    if (prevLength != 0 && next < kTableSize) {
      offset_[next] = uint32_t(pos - prevLength);
      length_[next] = uint16_t(prevLength + 1);
      ++next;
    }
    // Wider codes once the next entry no longer fits; also after the first code following a
    // clear when the minimum code size is 1 (the table then starts at 2^(size+1)).
    if (next > mask && width < kMaxCodeBits) setWidth(width + 1);
    prevLength = length;
    pos += length;
  }

  bits_ = bits;
  bitCount_ = count;
  in_ = in;
  width_ = width;
  next_ = next;
  pos_ = std::min(pos, capacity);
  prevLength_ = prevLength;
  if (stop == LzwStop::EndCode || stop == LzwStop::InvalidCode) {
    finished_ = true;
    final_ = stop;
  }
  return stop;
}

LzwStop LzwDecoder::drain() {
  if (finished_) return final_;
  draining_ = true;

  uint64_t bits = bits_;
  unsigned count = bitCount_;
  const uint8_t* in = in_;
  const uint8_t* const inEnd = inEnd_;
  unsigned width = width_;
  uint32_t mask = (1u << width) - 1;
  uint32_t next = next_;
  bool havePrev = prevLength_ != 0;
  const uint32_t clear = clearCode_;
  const uint32_t end = clear + 1;
  const uint32_t literalLimit = literalLimit_;

  LzwStop stop;
  for (;;) {
    if (count < width && !refill(bits, count, in, inEnd, width)) {
      stop = LzwStop::NeedInput;
      break;
    }
    const uint32_t code = uint32_t(bits) & mask;
    bits >>= width;
    count -= width;

    if (code > end) {
      if (code > next || (code == next && !havePrev)) {
        stop = LzwStop::InvalidCode;
        break;
      }
    } else if (code >= literalLimit) {
      if (code == clear) {
        width = minCodeSize_ + 1;
        mask = (1u << width) - 1;
        next = clear + 2;
        havePrev = false;
        continue;
      }
      stop = code == end ? LzwStop::EndCode : LzwStop::InvalidCode;
      break;
    }
    if (havePrev && next < kTableSize) ++next;
    if (next >= (1u << width) && width < kMaxCodeBits) {
      ++width;
      mask = (1u << width) - 1;
    }
    havePrev = true;
  }

  bits_ = bits;
  bitCount_ = count;
  in_ = in;
  width_ = width;
  next_ = next;
  prevLength_ = havePrev ? 1 : 0;
  if (stop != LzwStop::NeedInput) {
    finished_ = true;
    final_ = stop;
  }
  return stop;
}

}  // namespace gifsmith::codec
