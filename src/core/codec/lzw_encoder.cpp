#include "core/codec/lzw_encoder.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/common/thread_scratch.h"
#include "core/codec/lzw_bit_sink.h"

namespace gifsmith::codec {

namespace {

constexpr uint32_t kMaxCodes = 4096;  // 12-bit codes
constexpr unsigned kMaxWidth = 12;
// The code table is laid out by extending index first: child[(index << kCodeBits) | prefix].
// Strings entered close together in time have neighbouring codes, so their entries for one
// index share cache lines more often than rows of 2^m entries per prefix do.
constexpr unsigned kCodeBits = 12;

// Ends the call the way an allocation that cannot be had does: std::bad_alloc where there are
// C++ exceptions; otherwise abort(), which the WebAssembly build turns into a refused
// allocation (src/wasm/heap.cpp).
[[noreturn]] void refuseAllocation() {
#if defined(__cpp_exceptions)
  throw std::bad_alloc();
#else
  std::abort();
#endif
}

using lzw::BitSink;
using lzw::kSubBlockMax;

// Deferred is deferWindow > 0, made a template argument so that the plain coder's loop keeps
// everything it needs in registers.
template <bool Framed, bool Deferred>
uint8_t* compress(const uint8_t* in, size_t count, unsigned m, uint16_t* child, uint32_t* slotOf, uint8_t* dst,
                  uint32_t deferWindow) {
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

  // With a defer window, a full table is kept while it codes clearly better than the table did
  // on average since the last clear (learning included): codes are counted in windows of that many,
  // and a window that costs more than 15/16 of that average's bits per pixel ends the table
  // with a clear code, since a fresh table would soon do as well.
  const uint64_t window = deferWindow;
  uint64_t codesSinceClear = 0;
  const uint8_t* clearedAt = in;
  const uint8_t* windowAt = in;
  uint64_t windowCodes = 0;
  uint64_t fullAverageBitsX = 0;  // (bits << 16) / pixels since the last clear, once full
  bool full = false;

  if (count > 0) {
    const uint8_t* const end = in + count;
    uint32_t current = *in++;
    while (in != end) {
      const uint32_t next = *in++;
      const uint32_t slot = (next << kCodeBits) | current;
      const uint32_t extended = child[slot];
      if (extended != 0) {
        current = extended;
        continue;
      }
      sink.put(current, width);
      ++codesSinceClear;
      if (Deferred && full) {
        ++windowCodes;
        if (windowCodes == window) {
          const uint64_t pixels = static_cast<uint64_t>(in - 1 - windowAt);
          const uint64_t bitsX = pixels == 0 ? UINT64_MAX : ((window * kMaxWidth) << 16) / pixels;
          windowCodes = 0;
          windowAt = in - 1;
          if (bitsX * 16 > fullAverageBitsX * 15) {
            sink.put(clearCode, width);
            forget();
            nextFree = firstFree;
            width = m + 1;
            growAt = 1u << width;
            full = false;
            codesSinceClear = 0;
            clearedAt = in - 1;
          }
        }
      } else if (nextFree < kMaxCodes) {
        child[slot] = static_cast<uint16_t>(nextFree);
        slotOf[nextFree] = slot;
        // nextFree < 4096 here, so growAt (at most 4096) can only match below width 12.
        if (nextFree == growAt) {
          ++width;
          growAt <<= 1;
        }
        ++nextFree;
      } else if (Deferred) {
        // Table full: from now on it is only read, while it pays.
        full = true;
        windowCodes = 0;
        windowAt = in - 1;
        const uint64_t pixels = static_cast<uint64_t>(in - 1 - clearedAt);
        fullAverageBitsX = pixels == 0 ? 0 : ((codesSinceClear * kMaxWidth) << 16) / pixels;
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

namespace {

// The thread's code table. child[(index << kCodeBits) | prefix] is the code of prefix's string
// extended by index, 0 if none (0 can never be an assigned code); kept all-zero between
// images, which compress() restores before it returns. slotOf[code] is where that code was
// entered in child, so a clear undoes only those entries.
struct TableTag;
struct SlotTag;
struct OutputTag;

}  // namespace

uint8_t* LzwEncoder::encode(const uint8_t* indices, size_t count, uint8_t minCodeSize, bool framed, uint8_t* dst) {
  std::vector<uint16_t>& child = threadScratch<uint16_t, TableTag>();
  std::vector<uint32_t>& slotOf = threadScratch<uint32_t, SlotTag>();
  const size_t need = static_cast<size_t>(kMaxCodes) << minCodeSize;
  // Growing keeps the table all zero.
  if (child.size() < need) child.resize(need, 0);
  if (slotOf.size() < kMaxCodes) slotOf.resize(kMaxCodes, 0);
  uint16_t* table = child.data();
  uint32_t* slots = slotOf.data();
  if (deferWindow_ > 0) {
    if (framed) return compress<true, true>(indices, count, minCodeSize, table, slots, dst, deferWindow_);
    return compress<false, true>(indices, count, minCodeSize, table, slots, dst, deferWindow_);
  }
  if (framed) return compress<true, false>(indices, count, minCodeSize, table, slots, dst, 0);
  return compress<false, false>(indices, count, minCodeSize, table, slots, dst, 0);
}

uint8_t LzwEncoder::append(const uint8_t* indices, size_t count, bool framed, std::vector<uint8_t>& out) {
  const uint8_t m = lzwMinCodeSize(indices, count);
  std::vector<uint8_t>& scratch = threadScratch<uint8_t, OutputTag>();
  // Counted in 64 bits (see maxEncodedSize). Callers refuse a frame whose codes cannot fit
  // first (GifWriter::writeFrame); should one get here anyway, it fails as a refused
  // allocation rather than writing past a scratch sized by a truncated count.
  const uint64_t room = 1 + maxEncodedSize(count);
  if (room > std::numeric_limits<size_t>::max()) refuseAllocation();
  if (scratch.size() < room) scratch.resize(static_cast<size_t>(room));
  uint8_t* start = scratch.data();
  uint8_t* codes = start;
  if (framed) *codes++ = m;
  uint8_t* end = encode(indices, count, m, framed, codes);
  out.insert(out.end(), start, end);
  return m;
}

void LzwEncoder::appendImageData(const uint8_t* indices, size_t count, std::vector<uint8_t>& out) {
  append(indices, count, true, out);
}

uint8_t LzwEncoder::appendCodeStream(const uint8_t* indices, size_t count, std::vector<uint8_t>& out) {
  return append(indices, count, false, out);
}

}  // namespace gifsmith::codec
