// Mapping whole pixel buffers: the same search as NeuQuant::indexOf, eight map entries at a
// time.
//
// Why a blockwise walk gives exactly the walk's answer. Give each entry the rank at which the
// one-step walk would visit it: 2k for the k-th entry upwards from the start, 2k + 1 for the
// k-th downwards. The walk returns, among the entries it visits, the one with the smallest
// (distance, rank). An entry it does not visit lies beyond the point where a direction stopped
// because green difference squared >= best distance at that moment; the map is sorted by
// green, so such an entry is at least that far away, and when it merely ties, an entry of that
// distance had already been found at a lower rank. So the smallest (distance, rank) over any
// set of entries that contains the visited ones is the walk's answer. The blockwise walk below
// visits such a superset: it moves one block of eight up, then one down, and stops a
// direction once even its nearest remaining entry, scored with the smallest rank left there,
// cannot beat the best key. With at most 256 entries the rank fits in 9 bits, so
// (distance << 9) | rank is one 32-bit key and a plain minimum picks the answer.
#include <cstring>
#include <vector>

#include "core/quantiser/block_search.h"
#include "core/quantiser/neuquant.h"

namespace gifsmith::quantiser {
namespace {

using blocks::Columns;

#if defined(GIFSMITH_QUANTISER_LANES)

using blocks::searchBlocks;

// A direct-mapped cache of colours already mapped. Photographs repeat many colours close
// together; a small cache that stays in L1 takes a quarter or more of the searches away, and
// a miss costs only a hash and a compare. Every slot starts as colour 0 with its true answer,
// so no slot is ever invalid.
constexpr int kCacheBits = 12;
struct Cache {
  uint32_t* colours;
  uint8_t* answers;
};

GIFSMITH_INLINE uint32_t cacheSlot(uint32_t colour) { return (colour * 2654435761u) >> (32 - kCacheBits); }

GIFSMITH_INLINE void mapLoop(const Columns& columns, const Cache& cache, const uint8_t* rgba, size_t count,
                             uint8_t* indices) {
  // Local copies: stores through `indices` may alias anything, which would otherwise make
  // the compiler reload the pointers for every pixel.
  const Columns m = columns;
  uint32_t* const colours = cache.colours;
  uint8_t* const answers = cache.answers;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = rgba + 4 * i;
    uint32_t colour;
    std::memcpy(&colour, p, sizeof colour);
    const uint32_t slot = cacheSlot(colour);
    if (colours[slot] == colour) {
      indices[i] = answers[slot];
    } else {
      const uint8_t index = static_cast<uint8_t>(searchBlocks(m, p));
      colours[slot] = colour;
      answers[slot] = index;
      indices[i] = index;
    }
  }
}

void mapBaseline(const Columns& m, const Cache& cache, const uint8_t* rgba, size_t count, uint8_t* indices) {
  mapLoop(m, cache, rgba, count, indices);
}

#if defined(GIFSMITH_QUANTISER_AVX2)
__attribute__((target("avx2"))) void mapAvx2(const Columns& m, const Cache& cache, const uint8_t* rgba, size_t count,
                                             uint8_t* indices) {
  mapLoop(m, cache, rgba, count, indices);
}
#endif

#endif  // GIFSMITH_QUANTISER_LANES

}  // namespace

bool NeuQuant::mapPixels(const uint8_t* rgba, size_t count, uint8_t* indices) const {
  if (count_ > 256) return false;
#if defined(GIFSMITH_QUANTISER_LANES)
  const Columns m{column(0), column(1), column(2), column(3), static_cast<int32_t>(count_), greenStart_.data()};
  std::vector<uint32_t> colours(size_t{1} << kCacheBits, 0);
  std::vector<uint8_t> answers(colours.size(), static_cast<uint8_t>(indexOf(0, 0, 0, 0)));
  const Cache cache{colours.data(), answers.data()};
#if defined(GIFSMITH_QUANTISER_AVX2)
  if (__builtin_cpu_supports("avx2")) {
    mapAvx2(m, cache, rgba, count, indices);
    return true;
  }
#endif
  mapBaseline(m, cache, rgba, count, indices);
#else
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = rgba + 4 * i;
    indices[i] = static_cast<uint8_t>(indexOf(p[0], p[1], p[2], p[3]));
  }
#endif
  return true;
}

}  // namespace gifsmith::quantiser
