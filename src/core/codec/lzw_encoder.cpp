#include "core/codec/lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/common/catch_bad_alloc.h"
#include "core/common/thread_scratch.h"
#include "core/codec/lzw_bit_sink.h"

namespace gifsmith::codec {

namespace {

// The code table is laid out by extending index first: child[(index << kCodeBits) | prefix].
// Strings entered close together in time have neighbouring codes, so their entries for one
// index share cache lines more often than rows of 2^m entries per prefix do.
constexpr unsigned kCodeBits = 12;

using lzw::BitSink;
using lzw::kMaxCodes;
using lzw::kMaxWidth;
using lzw::kSubBlockMax;

// How many bytes from `p` on equal `value`, counting at most `limit` and never past `end`.
// Compares eight bytes at a time: runs in flat graphics are tens to thousands of pixels long.
inline size_t runLength(const uint8_t* p, const uint8_t* end, uint8_t value, size_t limit) {
  const size_t available = static_cast<size_t>(end - p);
  if (limit > available) limit = available;
  const uint64_t pattern = 0x0101010101010101ull * value;
  size_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    uint64_t word;
    std::memcpy(&word, p + n, sizeof word);
    const uint64_t differs = word ^ pattern;
    if (differs != 0) {
      const int same =
          std::endian::native == std::endian::little ? std::countr_zero(differs) : std::countl_zero(differs);
      return n + static_cast<size_t>(same >> 3);
    }
  }
  while (n < limit && p[n] == value) ++n;
  return n;
}

// Whether most pixels repeat the one before, judged from up to 4096 evenly spaced pairs: such
// images (flat graphics) are coded with the run short cut of compress(). Elsewhere the check
// it adds after every code costs more than it saves, mostly in branches it cannot predict.
bool mostlyRuns(const uint8_t* in, size_t count) {
  if (count < 2) return false;
  const size_t pairs = count - 1;
  const size_t step = pairs > 4096 ? pairs / 4096 : 1;
  size_t sampled = 0;
  size_t repeats = 0;
  for (size_t i = 0; i < pairs; i += step) {
    ++sampled;
    repeats += in[i] == in[i + 1];
  }
  return repeats * 2 > sampled;
}

// Writes the bare code stream, without sub-block framing: the copy out of the scratch adds the
// length bytes (LzwEncoder::append), so the loop has no block boundary to test after each code
// and one register more. Deferred is deferWindow > 0 and Runs takes the short cut for runs,
// both made template arguments so that each loop keeps everything it needs in registers.
//
// Runs of one index take a short cut. The strings of repeats of index c in the table are
// always c, cc, ccc, ... up to some length runLen[c], with no gaps: c^(k+1) can only be entered
// while c^k is the string being matched. Their codes are recorded (runCode[(k << m) | c]), so
// when a string starts with c and c follows, the longest match along the run is known without
// walking the table pixel by pixel: the coder jumps to c^j, j the smaller of the run's length
// and runLen[c], and goes on from there exactly as the walk would have.
template <bool Deferred, bool Runs>
uint8_t* compress(const uint8_t* in, size_t count, unsigned m, uint16_t* child, uint32_t* slotOf, uint16_t* runCode,
                  uint8_t* dst, uint32_t deferWindow) {
  const uint32_t clearCode = 1u << m;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;
  const uint32_t indices = 1u << m;

  BitSink<false> sink(dst);
  unsigned width = m + 1;
  uint32_t nextFree = firstFree;
  uint32_t growAt = 1u << width;  // assigning this code makes later codes one bit wider
  uint16_t runLen[256];           // longest run of each index with a string in the table
  uint16_t runTop[256];           // that string's code

  auto forget = [&]() {
    for (uint32_t code = firstFree; code < nextFree; ++code) child[slotOf[code]] = 0;
  };
  // Writes a clear code at the current width and starts a table that holds the single indices only.
  auto restart = [&]() {
    sink.put(clearCode, width);
    forget();
    nextFree = firstFree;
    width = m + 1;
    growAt = 1u << width;
    if constexpr (Runs) {
      for (uint32_t c = 0; c < indices; ++c) {
        runLen[c] = 1;
        runTop[c] = static_cast<uint16_t>(c);
      }
    }
  };
  restart();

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
            restart();
            full = false;
            codesSinceClear = 0;
            clearedAt = in - 1;
          }
        }
      } else if (nextFree < kMaxCodes) {
        child[slot] = static_cast<uint16_t>(nextFree);
        slotOf[nextFree] = slot;
        if (Runs && current == runTop[next]) {
          // current is next's longest run: the new string is one repeat longer.
          const uint32_t k = ++runLen[next];
          runCode[(k << m) | next] = static_cast<uint16_t>(nextFree);
          runTop[next] = static_cast<uint16_t>(nextFree);
        }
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
        restart();
      }
      current = next;
      // The new string is the single index `next`; if the same index follows, jump along the run.
      if (Runs && in != end && *in == next) {
        const uint32_t longest = runLen[next];
        if (longest >= 2) {
          const size_t repeats = runLength(in, end, static_cast<uint8_t>(next), longest - 1);
          current = runCode[((repeats + 1) << m) | next];
          in += repeats;
        }
      }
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
  // The OR of the indices has the bit length of their maximum. Taken eight bytes at a time over
  // blocks the compiler turns into vector code (images of few colours are read to the end), and
  // settled by the first block that holds an index of 128 or more.
  constexpr size_t kBlock = 512;
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    uint64_t block = 0;
    for (size_t j = 0; j < kBlock; j += 8) {
      uint64_t word;
      std::memcpy(&word, indices + i + j, sizeof word);
      block |= word;
    }
    seen |= block;
    if (seen & 0x8080808080808080ull) break;
  }
  seen |= seen >> 32;
  seen |= seen >> 16;
  seen |= seen >> 8;
  uint8_t largest = static_cast<uint8_t>(seen);
  for (; i < count && largest < 128; ++i) largest |= indices[i];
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
// entered in child, so a clear undoes only those entries. runCode[(k << m) | c] is the code of
// k repeats of index c, written before it is read, so it is never cleared: its elements are
// left uninitialised, and only the rows of run lengths an image reaches are ever touched.
struct TableTag;
struct SlotTag;
struct RunTag;
struct OutputTag;

struct UnsetCode {
  UnsetCode() {}  // NOLINT: deliberately leaves `code` unset, see runCode above
  uint16_t code;
};
static_assert(sizeof(UnsetCode) == sizeof(uint16_t));

}  // namespace

uint8_t* LzwEncoder::encode(const uint8_t* indices, size_t count, uint8_t minCodeSize, uint8_t* dst) {
  std::vector<uint16_t>& child = threadScratch<uint16_t, TableTag>();
  std::vector<uint32_t>& slotOf = threadScratch<uint32_t, SlotTag>();
  const size_t need = static_cast<size_t>(kMaxCodes) << minCodeSize;
  // Growing keeps the table all zero.
  if (child.size() < need) child.resize(need, 0);
  if (slotOf.size() < kMaxCodes) slotOf.resize(kMaxCodes, 0);
  std::vector<UnsetCode>& runCodes = threadScratch<UnsetCode, RunTag>();
  if (runCodes.size() < need) std::vector<UnsetCode>(need).swap(runCodes);  // nothing to keep: no copy
  uint16_t* table = child.data();
  uint32_t* slots = slotOf.data();
  uint16_t* runs = &runCodes.data()->code;
  const bool runHeavy = mostlyRuns(indices, count);
  const uint32_t window = deferWindow_;
  using Coder = uint8_t* (*)(const uint8_t*, size_t, unsigned, uint16_t*, uint32_t*, uint16_t*, uint8_t*, uint32_t);
  // Indexed by deferred, run-heavy.
  static constexpr Coder kCoders[2][2] = {
      {compress<false, false>, compress<false, true>},
      {compress<true, false>, compress<true, true>},
  };
  return kCoders[window > 0][runHeavy](indices, count, minCodeSize, table, slots, runs, dst, window);
}

uint8_t LzwEncoder::append(const uint8_t* indices, size_t count, bool framed, std::vector<uint8_t>& out) {
  const uint8_t m = lzwMinCodeSize(indices, count);
  std::vector<uint8_t>& scratch = threadScratch<uint8_t, OutputTag>();
  // Counted in 64 bits (see maxEncodedSize). Callers refuse a frame whose codes cannot fit
  // first (GifWriter::writeFrame); should one get here anyway, it fails as a refused
  // allocation rather than writing past a scratch sized by a truncated count.
  const uint64_t room = maxEncodedSize(count);
  if (room > std::numeric_limits<size_t>::max()) refuseAllocation();
  if (scratch.size() < room) scratch.resize(static_cast<size_t>(room));
  const uint8_t* codes = scratch.data();
  const size_t length = static_cast<size_t>(encode(indices, count, m, scratch.data()) - codes);
  if (!framed) {
    out.insert(out.end(), codes, codes + length);
    return m;
  }
  // The code size byte, the codes in sub-blocks of 255 bytes behind a length byte each (the
  // last one shorter, none when the length is a multiple of 255), and the terminator.
  // Room is made ahead, growing by doubling as the vector itself would: a caller that appends
  // frame after frame to one vector must not pay a reallocation of exactly this frame's size
  // each time.
  const size_t blocks = (length + kSubBlockMax - 1) / kSubBlockMax;
  const size_t need = out.size() + 1 + blocks + length + 1;
  if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
  out.push_back(m);
  for (size_t done = 0; done < length; done += kSubBlockMax) {
    const size_t n = std::min(kSubBlockMax, length - done);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), codes + done, codes + done + n);
  }
  out.push_back(0);
  return m;
}

void LzwEncoder::appendImageData(const uint8_t* indices, size_t count, std::vector<uint8_t>& out) {
  append(indices, count, true, out);
}

uint8_t LzwEncoder::appendCodeStream(const uint8_t* indices, size_t count, std::vector<uint8_t>& out) {
  return append(indices, count, false, out);
}

}  // namespace gifsmith::codec
