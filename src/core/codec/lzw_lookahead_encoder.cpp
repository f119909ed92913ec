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
// How far the lookahead looks: each string choice is judged by how far it and the kAheadCodes
// codes after it can reach, each of those chosen the same way from the longest match down to
// kMaxStepBack indices shorter. On the corpus animations 4 codes ahead save about half as much
// again as 1 (the plain one-step lookahead); more codes or more lengths add almost nothing and
// cost time.
constexpr int kAheadCodes = 4;
constexpr size_t kMaxStepBack = 8;

[[noreturn]] void refuseAllocation() {
#if defined(__cpp_exceptions)
  throw std::bad_alloc();
#else
  std::abort();
#endif
}

struct TableTag;
struct SlotTag;
struct OutputTag;
struct MatchTag;
struct EpochTag;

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

// What the lookahead knows of one position while the table stays as it is (`epoch`): the
// longest match there and, for 2 to kAheadCodes codes, how far that many codes reach from it
// (less the position; 0 not known yet).
struct MatchSlot {
  size_t position = 0;
  uint32_t epoch = 0;
  uint32_t length = 0;
  uint32_t reach[kAheadCodes] = {};
};
// The slots are a ring indexed by position. A search reads positions less than kAheadCodes
// strings (at most 4096 indices each) ahead of where it starts, so they seldom share a slot;
// when they do, the match is only found again.
constexpr size_t kSlots = size_t{1} << 14;

class Lookahead {
 public:
  Lookahead(const uint8_t* in, size_t count, const uint16_t* child, MatchSlot* slots, uint32_t& epoch)
      : in_(in), count_(count), child_(child), slots_(slots), epoch_(epoch) {
    tableChanged();
  }

  void tableChanged() {
    if (++epoch_ == 0) {
      for (size_t i = 0; i < kSlots; ++i) slots_[i] = MatchSlot{};
      epoch_ = 1;
    }
  }

  MatchSlot& slot(size_t q) {
    MatchSlot& s = slots_[q & (kSlots - 1)];
    if (s.epoch == epoch_ && s.position == q) return s;
    s.epoch = epoch_;
    s.position = q;
    s.length = static_cast<uint32_t>(longestMatch(in_ + q, in_ + count_, child_));
    for (uint32_t& r : s.reach) r = 0;
    return s;
  }

  // Furthest position that `codes` codes from q reach, each of any length from the longest match
  // down to kMaxStepBack shorter. `longestString`, the longest string in the table, bounds every
  // match, so lengths that cannot beat the best found are not tried.
  size_t reach(size_t q, int codes, size_t longestString) {
    if (q == count_) return q;
    MatchSlot& s = slot(q);
    const size_t longest = s.length;
    if (codes == 1) return q + longest;
    if (s.reach[codes - 1] != 0) return q + s.reach[codes - 1];
    size_t best = 0;
    const size_t lowest = longest > kMaxStepBack ? longest - kMaxStepBack : 1;
    for (size_t length = longest; length >= lowest; --length) {
      if (q + length + longestString * static_cast<size_t>(codes - 1) <= best) break;
      const size_t r = reach(q + length, codes - 1, longestString);
      if (r > best) best = r;
    }
    slot(q).reach[codes - 1] = static_cast<uint32_t>(best - q);
    return best;
  }

 private:
  const uint8_t* in_;
  size_t count_;
  const uint16_t* child_;
  MatchSlot* slots_;
  uint32_t& epoch_;
};

// The thread's code table: child[(index << kCodeBits) | code] is the code of code's string
// extended by index, 0 if none (0 is never an assigned code); all zero between images.
// slotOf[code] is where code was entered, so that a clear undoes only the entries made.
struct Table {
  uint16_t* child;
  uint32_t* slotOf;
  MatchSlot* matches;
  uint32_t* epoch;
};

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
  Lookahead look(in, count, child, table.matches, *table.epoch);
  auto restart = [&]() {
    sink.put(clearCode, width);
    forget();
    look.tableChanged();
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
      // The length whose string and the codes after it reach furthest; a shorter one must reach
      // strictly further than the longest does, since it makes the decoder enter a string the
      // table has already. The longest one enters a new string, which the codes after it may
      // use at once (within a run above all): it is judged with that string in the table.
      size_t bestReach;
      if (!(Deferred && full) && nextFree < kMaxCodes) {
        const uint32_t slot = (static_cast<uint32_t>(at[longest]) << kCodeBits) | codes[longest - 1];
        child[slot] = static_cast<uint16_t>(nextFree);
        look.tableChanged();
        bestReach = look.reach(pos + longest, kAheadCodes, longestString > longest ? longestString : longest + 1);
        child[slot] = 0;
        look.tableChanged();
      } else {
        bestReach = look.reach(pos + longest, kAheadCodes, longestString);
      }
      const size_t lowest = longest > kMaxStepBack ? longest - kMaxStepBack : 1;
      for (size_t length = longest - 1; length >= lowest; --length) {
        if (pos + length + longestString * static_cast<size_t>(kAheadCodes) <= bestReach) break;
        const size_t reach = look.reach(pos + length, kAheadCodes, longestString);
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
      look.tableChanged();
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

  std::vector<MatchSlot>& matches = threadScratch<MatchSlot, MatchTag>();
  if (matches.size() < kSlots) matches.resize(kSlots);
  std::vector<uint32_t>& epoch = threadScratch<uint32_t, EpochTag>();
  if (epoch.empty()) epoch.resize(1, 0);
  const Table table{child.data(), slotOf.data(), matches.data(), epoch.data()};
  uint8_t* start = scratch.data();
  *start = m;
  uint8_t* finish = deferWindow_ > 0 ? compress<true>(indices, count, m, table, start + 1, deferWindow_)
                                     : compress<false>(indices, count, m, table, start + 1, 0);
  out.insert(out.end(), start, finish);
}

}  // namespace gifsmith::codec
