#include "core/codec/exact_palette.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

#if defined(__GNUC__) && defined(__x86_64__)
// Copies of the lookup loop for AVX-512 and of the renumbering loop for AVX-512 VBMI, chosen
// at run time.
#define GIFSMITH_EXACT_AVX512 1
#define GIFSMITH_RENUMBER_VBMI 1
#if !defined(__clang__)
// GCC 12 reports the undefined vectors some of these intrinsics start from as maybe
// uninitialised once they are inlined; the report is about the header, not about this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace gifsmith::codec {
namespace {

constexpr uint32_t kMaxColours = 256;
// 2048 slots for at most 256 colours: open addressing stays at an eighth full or less, so a
// lookup rarely probes twice (a second probe is a mispredicted branch), and the 16 KiB table
// still fits in L1.
constexpr int kSlotBits = 11;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
// A slot holds its colour in the low 32 bits and the colour's number above them, so that one
// load both checks the colour and gives its number. Alpha 127 never survives the reduction,
// so this colour marks an empty slot.
constexpr uint64_t kEmpty = 0x7F000000u;

// Multipliers the table's hash may use. Which one spreads a given palette best depends on the
// palette: on a regular colour cube the first puts a few percent of the pixels past their
// colour's first slot, where the others put none.
constexpr uint32_t kMultipliers[] = {
    0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu, 0x165667B1u, 0xD3A2646Du, 0xFD7046C5u, 0xB55A4F09u};
// Lookups that found their colour past its first slot, each a mispredicted branch, after which
// the table is laid out again; and how often a frame may pay for that.
constexpr uint32_t kRelayoutAfter = 1024;
constexpr uint32_t kMaxRelayouts = 4;

// Distinct colours numbered in the order they are first seen.
class ColourIds {
 public:
  ColourIds() { slots_.fill(kEmpty); }

  // The colour's number, or -1 when it would be the 257th.
  int findOrAdd(uint32_t colour) {
    const uint32_t slot = home(colour);
    const uint64_t entry = slots_[slot];
    if (static_cast<uint32_t>(entry) == colour) return static_cast<int>(entry >> 32);
    return probe(colour, slot);
  }

  // The entry in the colour's first slot: the colour's number in its upper half when its low
  // half is the colour.
  uint64_t first(uint32_t colour) const { return slots_[home(colour)]; }

  // The table and its multiplier, for a loop that looks colours up several at a time. The
  // multiplier holds until the next relayoutIfCostly().
  const uint64_t* slots() const { return slots_.data(); }
  uint32_t multiplier() const { return multiplier_; }

  // findOrAdd() past a first slot that did not hold the colour; kept out of line so that the
  // loop calling first() stays small.
  [[gnu::noinline]] int findOrAddSlow(uint32_t colour) { return probe(colour, home(colour)); }

  // Between blocks of pixels: when colours found past their first slot have cost too many
  // mispredicted branches, the table is laid out again (see relayout()). The numbers stay.
  void relayoutIfCostly() {
    if (displacedLookups_ >= kRelayoutAfter && relayouts_ < kMaxRelayouts) relayout();
  }

  uint32_t count() const { return count_; }
  uint32_t colour(uint32_t id) const { return colours_[id]; }
  uint32_t transparentColours() const { return transparentColours_; }

 private:
  uint32_t home(uint32_t colour) const { return (colour * multiplier_) >> (32 - kSlotBits); }

  // Past the first slot: the colour further along, or a new one.
  int probe(uint32_t colour, uint32_t slot) {
    for (;;) {
      const uint64_t entry = slots_[slot];
      if (static_cast<uint32_t>(entry) == colour) {
        const uint32_t id = static_cast<uint32_t>(entry >> 32);
        ++displaced_[id];
        ++displacedLookups_;
        return static_cast<int>(id);
      }
      if (entry == kEmpty) break;
      slot = (slot + 1) & kSlotMask;
    }
    if (count_ == kMaxColours) return -1;
    slots_[slot] = colour | uint64_t{count_} << 32;
    colours_[count_] = colour;
    transparentColours_ += (colour >> 24) == 0 ? 1u : 0u;
    return static_cast<int>(count_++);
  }

  // Puts the colours that were found past their first slot most often in first, so that they
  // get their first slots, with the multiplier under which that leaves the fewest such lookups
  // (as counted so far) displaced.
  void relayout() {
    std::array<uint8_t, kMaxColours> order{};
    std::iota(order.begin(), order.begin() + count_, 0);
    std::stable_sort(
        order.begin(), order.begin() + count_, [&](uint8_t x, uint8_t y) { return displaced_[x] > displaced_[y]; });
    uint64_t bestCost = UINT64_MAX;
    uint32_t best = multiplier_;
    for (const uint32_t candidate : kMultipliers) {
      std::array<uint64_t, (size_t{1} << kSlotBits) / 64> taken{};
      uint64_t cost = 0;
      for (uint32_t i = 0; i < count_; ++i) {
        uint32_t slot = (colours_[order[i]] * candidate) >> (32 - kSlotBits);
        if ((taken[slot / 64] >> (slot % 64) & 1) != 0) {
          cost += displaced_[order[i]] + 1;
          while ((taken[slot / 64] >> (slot % 64) & 1) != 0) slot = (slot + 1) & kSlotMask;
        }
        taken[slot / 64] |= uint64_t{1} << (slot % 64);
      }
      if (cost < bestCost) {
        bestCost = cost;
        best = candidate;
      }
    }
    multiplier_ = best;
    slots_.fill(kEmpty);
    for (uint32_t i = 0; i < count_; ++i) {
      const uint32_t id = order[i];
      uint32_t slot = home(colours_[id]);
      while (slots_[slot] != kEmpty) slot = (slot + 1) & kSlotMask;
      slots_[slot] = colours_[id] | uint64_t{id} << 32;
    }
    displaced_.fill(0);
    displacedLookups_ = 0;
    ++relayouts_;
  }

  std::array<uint64_t, size_t{1} << kSlotBits> slots_;
  std::array<uint32_t, kMaxColours> colours_{};
  std::array<uint32_t, kMaxColours> displaced_{};  // lookups that found the colour past its first slot
  uint32_t multiplier_ = kMultipliers[0];
  uint32_t count_ = 0;
  uint32_t transparentColours_ = 0;  // distinct colours with alpha 0
  uint32_t displacedLookups_ = 0;
  uint32_t relayouts_ = 0;
};

// One pixel's reduced colour. On little-endian machines the four bytes are one load and the
// alpha is reduced without a branch (transparent pixels can be scattered at random): alpha 0
// stays, any other alpha has all its bits set.
template <int kBytesPerPixel>
inline uint32_t loadReduced(const uint8_t* p) {
  if constexpr (kBytesPerPixel == 4 && std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v | (v > 0x00FFFFFFu ? 0xFF000000u : 0u);
  } else {
    return reducedColour(p[0], p[1], p[2], kBytesPerPixel == 4 ? p[3] : 255);
  }
}

// Pixels are reduced a block at a time into a small L1-resident buffer: that loop has no
// branch and no table access, so the compiler turns it into vector code, and the loop probing
// the table is left with the lookup alone.
constexpr size_t kBlockPixels = 64;

// Numbers every pixel's reduced colour in first-seen order; false when a 257th colour turns
// up. Every pixel probes the table: on dithered content a "same as the pixel before" shortcut
// is a branch that goes either way at random and costs more than the probe it saves, while a
// probe of an L1-resident table hits its first slot almost always.
template <int kBytesPerPixel>
bool collect(const uint8_t* pixels, size_t count, uint8_t* indices, ColourIds& ids) {
  uint32_t colours[kBlockPixels];
  for (size_t start = 0; start < count; start += kBlockPixels) {
    const size_t n = count - start < kBlockPixels ? count - start : kBlockPixels;
    const uint8_t* block = pixels + kBytesPerPixel * start;
    for (size_t k = 0; k < n; ++k) colours[k] = loadReduced<kBytesPerPixel>(block + kBytesPerPixel * k);
    uint8_t* out = indices + start;
    for (size_t k = 0; k < n; ++k) {
      const uint32_t colour = colours[k];
      const uint64_t entry = ids.first(colour);
      if (static_cast<uint32_t>(entry) == colour) [[likely]] {
        out[k] = static_cast<uint8_t>(entry >> 32);
        continue;
      }
      const int id = ids.findOrAddSlow(colour);
      if (id < 0) return false;
      out[k] = static_cast<uint8_t>(id);
    }
    ids.relayoutIfCostly();
  }
  return true;
}

#if defined(GIFSMITH_EXACT_AVX512)
// collect<4>() sixteen pixels at a time where the processor has AVX-512: the alpha reduction,
// the hash and the check of all sixteen first slots (two gathers) in vector registers, and
// their numbers stored at once; only the pixels whose colour was not in its first slot go on
// to findOrAddSlow(), in order, so the numbering stays the same.
#if !defined(__clang__)
// Unoptimised GCC builds take the gathers as macros that pass an all-ones mask as a char.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
#endif
__attribute__((target("avx512f"))) bool collectAvx512(const uint8_t* pixels, size_t count, uint8_t* indices,
                                                      ColourIds& ids) {
  const __m512i alphaBits = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  while (i + kBlockPixels <= count) {
    const uint64_t* slots = ids.slots();
    const __m512i multiplier = _mm512_set1_epi32(static_cast<int>(ids.multiplier()));
    for (const size_t end = i + kBlockPixels; i < end; i += 16) {
      const __m512i v = _mm512_loadu_si512(pixels + 4 * i);
      const __m512i colours = _mm512_mask_or_epi32(v, _mm512_test_epi32_mask(v, alphaBits), v, alphaBits);
      const __m512i slot = _mm512_srli_epi32(_mm512_mullo_epi32(colours, multiplier), 32 - kSlotBits);
      const __m512i low = _mm512_i32gather_epi64(_mm512_castsi512_si256(slot), slots, 8);
      const __m512i high = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(slot, 1), slots, 8);
      const __m512i found =
          _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(low)), _mm512_cvtepi64_epi32(high), 1);
      const uint32_t hits = _mm512_cmpeq_epi32_mask(found, colours);
      const __m128i numbers = _mm_unpacklo_epi64(_mm512_cvtepi64_epi8(_mm512_srli_epi64(low, 32)),
                                                 _mm512_cvtepi64_epi8(_mm512_srli_epi64(high, 32)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + i), numbers);
      if (hits == 0xFFFF) [[likely]]
        continue;
      // The pixels whose colour was not in its first slot, in order: new colours are numbered
      // as they come, and a colour added here is found by a later pixel of the same sixteen.
      alignas(64) uint32_t group[16];
      _mm512_store_si512(group, colours);
      for (uint32_t missed = ~hits & 0xFFFFu; missed != 0; missed &= missed - 1) {
        const int k = std::countr_zero(missed);
        const int id = ids.findOrAddSlow(group[k]);
        if (id < 0) return false;
        indices[i + static_cast<size_t>(k)] = static_cast<uint8_t>(id);
      }
    }
    ids.relayoutIfCostly();
  }
  return collect<4>(pixels + 4 * i, count - i, indices + i, ids);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

bool collectRgba(const uint8_t* pixels, size_t count, uint8_t* indices, ColourIds& ids) {
#if defined(GIFSMITH_EXACT_AVX512)
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  if (avx512 && std::endian::native == std::endian::little) return collectAvx512(pixels, count, indices, ids);
#endif
  return collect<4>(pixels, count, indices, ids);
}

// The transparent colour: the reduced colour of the last alpha-0 pixel. With one such colour
// it is that one; with several, the pixels are searched from the back.
uint32_t lastTransparent(const uint8_t* pixels, size_t count, const uint8_t* indices, const ColourIds& ids) {
  if (ids.transparentColours() == 1) {
    for (uint32_t id = 0; id < ids.count(); ++id) {
      if ((ids.colour(id) >> 24) == 0) return ids.colour(id);
    }
  }
  for (size_t i = count; i-- > 0;) {
    if (pixels[4 * i + 3] == 0) return ids.colour(indices[i]);
  }
  return 0;  // not reached: some pixel has alpha 0
}

// indices[i] = position[indices[i]] for every index, four at a time: one load and one store
// per four, where the byte-wise loop the compiler vectorises costs more per index. Bytes go
// back where they came from, whatever the byte order.
void renumberPortable(uint8_t* indices, size_t count, const uint8_t* position) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t four;
    std::memcpy(&four, indices + i, sizeof four);
    four = uint32_t{position[four & 0xFF]} | uint32_t{position[four >> 8 & 0xFF]} << 8 |
           uint32_t{position[four >> 16 & 0xFF]} << 16 | uint32_t{position[four >> 24]} << 24;
    std::memcpy(indices + i, &four, sizeof four);
  }
  for (; i < count; ++i) indices[i] = position[indices[i]];
}

#if defined(GIFSMITH_RENUMBER_VBMI)
// The same 64 indices at a time where the processor has AVX-512 VBMI: the 256 positions sit in
// four registers, and two two-register byte permutes and a blend on the top bit look up 64
// indices at once, in a twentieth of the portable loop's time.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void renumberVbmi(uint8_t* indices, size_t count,
                                                                         const uint8_t* position) {
  const __m512i below64 = _mm512_loadu_si512(position);
  const __m512i below128 = _mm512_loadu_si512(position + 64);
  const __m512i below192 = _mm512_loadu_si512(position + 128);
  const __m512i below256 = _mm512_loadu_si512(position + 192);
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i v = _mm512_loadu_si512(indices + i);
    const __m512i low = _mm512_permutex2var_epi8(below64, v, below128);    // indices 0..127, by their low 7 bits
    const __m512i high = _mm512_permutex2var_epi8(below192, v, below256);  // 128..255
    _mm512_storeu_si512(indices + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high));
  }
  renumberPortable(indices + i, count - i, position);
}
#endif

// `position` holds 256 entries.
void renumber(uint8_t* indices, size_t count, const uint8_t* position) {
#if defined(GIFSMITH_RENUMBER_VBMI)
  static const bool vbmi =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  if (vbmi) return renumberVbmi(indices, count, position);
#endif
  renumberPortable(indices, count, position);
}

// Orders by red, then green, then blue, then alpha.
uint32_t sortKey(uint32_t colour) {
  return (colour & 0xFFu) << 24 | (colour >> 8 & 0xFFu) << 16 | (colour >> 16 & 0xFFu) << 8 | colour >> 24;
}

}  // namespace

std::optional<ExactPalette> indexExactly(const uint8_t* pixels, size_t count, int bytesPerPixel, uint8_t* indices) {
  ColourIds ids;
  const bool complete =
      bytesPerPixel == 4 ? collectRgba(pixels, count, indices, ids) : collect<3>(pixels, count, indices, ids);
  if (!complete) return std::nullopt;
  // Found before the indices are renumbered: it reads them as first-seen numbers.
  const bool hasTransparent = ids.transparentColours() != 0;
  const uint32_t transparent = hasTransparent ? lastTransparent(pixels, count, indices, ids) : 0;

  // Sorting the colours makes the palette independent of pixel order and of the hash.
  const uint32_t n = ids.count();
  std::array<uint8_t, kMaxColours> order{};
  std::iota(order.begin(), order.begin() + n, 0);
  std::sort(order.begin(), order.begin() + n, [&](uint8_t x, uint8_t y) {
    return sortKey(ids.colour(x)) < sortKey(ids.colour(y));
  });
  std::array<uint8_t, kMaxColours> position{};
  std::array<uint8_t, 3 * kMaxColours> rgb{};
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t colour = ids.colour(order[i]);
    position[order[i]] = static_cast<uint8_t>(i);
    rgb[3 * i] = static_cast<uint8_t>(colour);
    rgb[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(colour >> 16);
  }
  ExactPalette out;
  out.palette.assign(rgb.begin(), rgb.begin() + 3 * size_t{n});
  // Colours first seen in palette order (a gradient, a frame of one colour) need no renumbering.
  if (!std::is_sorted(order.begin(), order.begin() + n)) renumber(indices, count, position.data());
  if (hasTransparent) out.transparent = position[static_cast<uint8_t>(ids.findOrAdd(transparent))];
  return out;
}

}  // namespace gifsmith::codec
