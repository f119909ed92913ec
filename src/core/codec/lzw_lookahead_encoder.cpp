#include "core/codec/lzw_lookahead_encoder.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "core/codec/lzw_bit_sink.h"
#include "core/codec/lzw_encoder.h"
#include "core/common/thread_scratch.h"

namespace gifsmith::codec {

namespace {

constexpr uint32_t kMaxCodes = 4096;  // 12-bit codes
constexpr unsigned kMaxWidth = 12;
constexpr unsigned kCodeBits = 12;
// Shorter strings tried below the longest match at each position. Almost every string the
// lookahead picks is one or two shorter than the longest; more candidates cost time on the long
// strings of flat pictures and seldom find a better one.
constexpr size_t kMaxStepBack = 8;

[[noreturn]] void refuseAllocation() {
#if defined(__cpp_exceptions)
  throw std::bad_alloc();
#else
  std::abort();
#endif
}

// The thread's code table: child[(index << kCodeBits) | code] is the code of code's string
// extended by index, 0 if none (0 is never an assigned code); all zero between images.
// slotOf[code] is where code was entered, so that a clear undoes only the entries made.
struct Table {
  uint16_t* child;
  uint32_t* slotOf;
};

struct TableTag;
struct SlotTag;
struct OutputTag;

// Length of the longest string in the table that the indices from `at` begin with.
inline size_t longestMatch(const uint8_t* at, const uint8_t* end, const uint16_t* child) {
  uint32_t code = *at;
  const uint8_t* p = at + 1;
  while (p != end) {
    const uint32_t extended = child[(static_cast<uint32_t>(*p) << kCodeBits) | code];
    if (extended == 0) break;
    code = extended;
    ++p;
  }
  return static_cast<size_t>(p - at);
}

template <bool Deferred>
uint8_t* compress(const uint8_t* in, size_t count, unsigned m, const Table& table, uint8_t* dst, uint32_t deferWindow) {
  uint16_t* const child = table.child;
  const uint32_t clearCode = 1u << m;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;

  lzw::BitSink<true> sink(dst);
  unsigned width = m + 1;
  sink.put(clearCode, width);

  uint32_t nextFree = firstFree;
  uint32_t growAt = 1u << width;  // assigning this code makes later codes one bit wider
  size_t longestString = 1;       // of the strings in the table, to stop the lookahead early

  auto forget = [&]() {
    for (uint32_t code = firstFree; code < nextFree; ++code) child[table.slotOf[code]] = 0;
  };
  auto restart = [&]() {
    sink.put(clearCode, width);
    forget();
    nextFree = firstFree;
    width = m + 1;
    growAt = 1u << width;
    longestString = 1;
  };

  // The full-table rule (as LzwEncoder's): windows of deferWindow codes, each compared with the
  // bits per pixel the table cost on average since the last clear until it filled.
  const uint64_t window = deferWindow;
  uint64_t codesSinceClear = 0;
  size_t clearedAt = 0;
  size_t windowAt = 0;
  uint64_t windowCodes = 0;
  uint64_t fullAverageBitsX = 0;  // (bits << 16) / pixels since the last clear, once full
  bool full = false;

  // codes[k] is the code of the k + 1 indices from the current position.
  uint16_t codes[kMaxCodes + 1];
  const uint8_t* const end = in + count;
  size_t pos = 0;
  while (pos < count) {
    const uint8_t* const at = in + pos;
    size_t longest = 1;
    codes[0] = *at;
    while (at + longest != end) {
      const uint32_t extended = child[(static_cast<uint32_t>(at[longest]) << kCodeBits) | codes[longest - 1]];
      if (extended == 0) break;
      codes[longest] = static_cast<uint16_t>(extended);
      ++longest;
    }
    size_t chosen = longest;
    if (longest > 1 && at + longest != end) {
      // The length whose string and the match after it cover the most indices; a shorter one
      // must cover strictly more than the longest does.
      size_t bestReach = longest + longestMatch(at + longest, end, child);
      const size_t lowest = longest > kMaxStepBack ? longest - kMaxStepBack : 1;
      for (size_t length = longest - 1; length >= lowest; --length) {
        if (length + longestString <= bestReach) break;
        const size_t reach = length + longestMatch(at + length, end, child);
        if (reach > bestReach) {
          bestReach = reach;
          chosen = length;
        }
      }
    }
    sink.put(codes[chosen - 1], width);
    pos += chosen;
    if (pos == count) break;
    ++codesSinceClear;

    // The decoder now enters the string just written plus the next index.
    if (Deferred && full) {
      if (++windowCodes == window) {
        const uint64_t pixels = pos - windowAt;
        const uint64_t bitsX = pixels == 0 ? UINT64_MAX : ((window * kMaxWidth) << 16) / pixels;
        windowCodes = 0;
        windowAt = pos;
        if (bitsX * 16 > fullAverageBitsX * 15) {
          restart();
          full = false;
          codesSinceClear = 0;
          clearedAt = pos;
        }
      }
    } else if (nextFree < kMaxCodes) {
      const uint32_t slot = (static_cast<uint32_t>(in[pos]) << kCodeBits) | codes[chosen - 1];
      // After a shorter string than the longest match the entry exists already: the decoder
      // still gives it a new code, which keeps the code numbers and widths in step.
      if (child[slot] == 0) child[slot] = static_cast<uint16_t>(nextFree);
      table.slotOf[nextFree] = slot;
      const size_t length = chosen + 1;
      if (length > longestString) longestString = length;
      if (nextFree == growAt) {
        ++width;
        growAt <<= 1;
      }
      ++nextFree;
    } else if (Deferred) {
      full = true;
      windowCodes = 0;
      windowAt = pos;
      const uint64_t pixels = pos - clearedAt;
      fullAverageBitsX = pixels == 0 ? 0 : ((codesSinceClear * kMaxWidth) << 16) / pixels;
    } else {
      restart();
    }
  }
  // The decoder enters one more string on reading the last code; if that fills the current
  // width it reads the end code one bit wider.
  if (count > 0 && nextFree == growAt && width < kMaxWidth) ++width;
  sink.put(endCode, width);
  forget();
  return sink.finish();
}

}  // namespace

void LzwLookaheadEncoder::appendImageData(const uint8_t* indices, size_t count, std::vector<uint8_t>& out) {
  const uint8_t m = lzwMinCodeSize(indices, count);
  std::vector<uint16_t>& child = threadScratch<uint16_t, TableTag>();
  std::vector<uint32_t>& slotOf = threadScratch<uint32_t, SlotTag>();
  std::vector<uint8_t>& scratch = threadScratch<uint8_t, OutputTag>();
  const size_t need = static_cast<size_t>(kMaxCodes) << m;
  if (child.size() < need) child.resize(need, 0);  // growing keeps the table all zero
  if (slotOf.size() < kMaxCodes) slotOf.resize(kMaxCodes, 0);
  const uint64_t room = 1 + LzwEncoder::maxEncodedSize(count);
  if (room > std::numeric_limits<size_t>::max()) refuseAllocation();
  if (scratch.size() < room) scratch.resize(static_cast<size_t>(room));

  const Table table{child.data(), slotOf.data()};
  uint8_t* start = scratch.data();
  *start = m;
  uint8_t* finish = deferWindow_ > 0 ? compress<true>(indices, count, m, table, start + 1, deferWindow_)
                                     : compress<false>(indices, count, m, table, start + 1, 0);
  out.insert(out.end(), start, finish);
}

}  // namespace gifsmith::codec
