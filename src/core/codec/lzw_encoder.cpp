#include "core/codec/lzw_encoder.h"

#include <bit>
#include <cstring>

#include "core/codec/lzw_bit_sink.h"

namespace gifsmith::codec {

namespace {

constexpr uint32_t kMaxCodes = 4096;  // 12-bit codes
constexpr unsigned kMaxWidth = 12;
using lzw::BitSink;
using lzw::kSubBlockMax;

template <bool Framed>
uint8_t* compress(const uint8_t* in, size_t count, unsigned m, uint16_t* child,
                  uint32_t* slotOf, uint8_t* dst) {
  const uint32_t clearCode = 1u << m;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;

  BitSink<Framed> sink(dst);
  unsigned width = m + 1;
  sink.put(clearCode, width);

  uint32_t nextFree = firstFree;
  uint32_t growAt = 1u << width;  // assigning this code makes later codes one bit wider

  auto forget = [&]() {
    for (uint32_t code = firstFree; code < nextFree; ++code) child[slotOf[code]] = 0;
  };

  if (count > 0) {
    const uint8_t* const end = in + count;
    uint32_t current = *in++;
    while (in != end) {
      const uint32_t next = *in++;
      const uint32_t slot = (current << m) | next;
      const uint32_t extended = child[slot];
      if (extended != 0) {
        current = extended;
        continue;
      }
      sink.put(current, width);
      if (nextFree < kMaxCodes) {
        child[slot] = static_cast<uint16_t>(nextFree);
        slotOf[nextFree] = slot;
        // nextFree < 4096 here, so growAt (at most 4096) can only match below width 12.
        if (nextFree == growAt) {
          ++width;
          growAt <<= 1;
        }
        ++nextFree;
      } else {
        // Table full: the extended string is not entered; start over after a clear code,
        // written at the current (12-bit) width.
        sink.put(clearCode, width);
        forget();
        nextFree = firstFree;
        width = m + 1;
        growAt = 1u << width;
      }
      current = next;
    }
    sink.put(current, width);
    // A decoder enters one more string on reading the last code; if that fills the current
    // width it reads the end code one bit wider.
    if (nextFree == growAt && width < kMaxWidth) ++width;
  }
  sink.put(endCode, width);
  forget();
  return sink.finish();
}

}  // namespace

uint8_t lzwMinCodeSize(const uint8_t* indices, size_t count) {
  uint8_t largest = 0;
  for (size_t i = 0; i < count; ++i) {
    largest |= indices[i];  // same bit length as the maximum
    if (largest >= 128) break;
  }
  const int bits = static_cast<int>(std::bit_width(static_cast<unsigned>(largest)));
  return static_cast<uint8_t>(bits < 2 ? 2 : bits);
}

uint64_t LzwEncoder::maxEncodedSize(uint64_t count) {
  // One code per matched string (at most one per index), a clear code at the start and after
  // each full table (every table holds at least 4096 - 258 strings), and the end code; each at
  // most 12 bits. Framing adds a length byte per 255 bytes and the terminator; 16 bytes of
  // slack cover the 8-byte stores past the end.
  const uint64_t codes = count + count / (kMaxCodes - 258) + 3;
  const uint64_t bytes = (codes * kMaxWidth + 7) / 8;
  return bytes + bytes / kSubBlockMax + 2 + 16;
}

void LzwEncoder::ensureTable(uint8_t minCodeSize) {
  const size_t need = static_cast<size_t>(kMaxCodes) << minCodeSize;
  // The table is all zero between images, so growing it keeps that true.
  if (child_.size() < need) child_.resize(need, 0);
  if (slotOf_.size() < kMaxCodes) slotOf_.resize(kMaxCodes, 0);
}

uint8_t* LzwEncoder::encode(const uint8_t* indices, size_t count, uint8_t minCodeSize,
                            bool framed, uint8_t* dst) {
  ensureTable(minCodeSize);
  if (framed) {
    return compress<true>(indices, count, minCodeSize, child_.data(), slotOf_.data(), dst);
  }
  return compress<false>(indices, count, minCodeSize, child_.data(), slotOf_.data(), dst);
}

void LzwEncoder::appendImageData(const uint8_t* indices, size_t count,
                                 std::vector<uint8_t>& out) {
  const uint8_t m = lzwMinCodeSize(indices, count);
  const size_t start = out.size();
  out.resize(start + 1 + static_cast<size_t>(maxEncodedSize(count)));
  uint8_t* base = out.data() + start;
  *base = m;
  uint8_t* end = encode(indices, count, m, true, base + 1);
  out.resize(static_cast<size_t>(end - out.data()));
}

uint8_t LzwEncoder::appendCodeStream(const uint8_t* indices, size_t count,
                                     std::vector<uint8_t>& out) {
  const uint8_t m = lzwMinCodeSize(indices, count);
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(maxEncodedSize(count)));
  uint8_t* end = encode(indices, count, m, false, out.data() + start);
  out.resize(static_cast<size_t>(end - out.data()));
  return m;
}

}  // namespace gifsmith::codec
