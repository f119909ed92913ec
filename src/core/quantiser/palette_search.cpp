#include "core/quantiser/palette_search.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/quantiser/block_search.h"

namespace gifsmith::quantiser {

PaletteSearch::PaletteSearch(std::span<const uint8_t> rgb) {
  const std::span<const uint8_t> whole = rgb.first(std::min<size_t>(rgb.size() / 3, kMaxColours) * 3);
  std::vector<uint8_t> entries(whole.begin(), whole.end());
  if (entries.empty()) entries.assign(3, 0);
  count_ = static_cast<uint32_t>(entries.size() / 3);
  order_.resize(count_);
  std::iota(order_.begin(), order_.end(), uint8_t{0});
  std::stable_sort(order_.begin(), order_.end(), [&](uint8_t x, uint8_t y) {
    return entries[3 * size_t{x} + 1] < entries[3 * size_t{y} + 1];
  });
  // Padding far from every byte colour (see NeuQuant::buildSearch); alpha is 255 throughout,
  // so it never adds to a distance.
  constexpr int32_t kFarAway = 700;
  stride_ = count_ + 2 * kPad;
  columns_.assign(4 * stride_, kFarAway);
  for (size_t i = 0; i < count_; ++i) {
    for (size_t c = 0; c < 3; ++c) columns_[c * stride_ + kPad + i] = entries[3 * size_t{order_[i]} + c];
    columns_[3 * stride_ + kPad + i] = 255;
  }
  const uint32_t last = count_ - 1;
  uint32_t previous = 0;
  uint32_t runStart = 0;
  const int32_t* green = column(1);
  for (uint32_t i = 0; i < count_; ++i) {
    const uint32_t g = static_cast<uint32_t>(green[i]);
    if (g != previous) {
      greenStart_[previous] = (runStart + i) >> 1;
      for (uint32_t v = previous + 1; v < g; ++v) greenStart_[v] = i;
      previous = g;
      runStart = i;
    }
  }
  greenStart_[previous] = (runStart + last) >> 1;
  for (uint32_t v = previous + 1; v < 256; ++v) greenStart_[v] = last;
}

uint8_t PaletteSearch::search(const uint8_t* rgbx) const {
#if defined(GIFSMITH_QUANTISER_LANES)
  const blocks::Columns m{column(0), column(1), column(2), column(3), static_cast<int32_t>(count_), greenStart_.data()};
  return order_[blocks::searchBlocks(m, rgbx)];
#else
  int32_t best = 0;
  int32_t bestD = std::numeric_limits<int32_t>::max();
  for (uint32_t i = 0; i < count_; ++i) {
    const int32_t dr = column(0)[i] - rgbx[0], dg = column(1)[i] - rgbx[1], db = column(2)[i] - rgbx[2];
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < bestD) bestD = d, best = static_cast<int32_t>(i);
  }
  return order_[best];
#endif
}

uint8_t PaletteSearch::nearest(uint8_t r, uint8_t g, uint8_t b) const {
  const uint8_t q[4] = {r, g, b, 255};
  return search(q);
}

namespace {

// A direct-mapped cache of colours already mapped, as in NeuQuant's mapping: photographs repeat
// colours close together. Slots start as black with its true answer, so none is ever invalid.
// Sized to the pixel count: from 256 slots for a small region up to 65536 for a photograph,
// whose colours repeat farther apart than a small cache reaches.
inline int cacheBitsFor(size_t count) {
  int bits = 8;
  while (bits < 16 && (size_t{1} << bits) < count / 4) ++bits;
  return bits;
}

template <class Search>
GIFSMITH_INLINE void mapDistinct(const Search& search, const uint8_t* rgba, size_t count, uint8_t* indices) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t q[4];
    std::memcpy(q, rgba + 4 * i, 4);
    q[3] = 255;
    indices[i] = search(q);
  }
}

template <class Search>
GIFSMITH_INLINE void mapCached(const Search& search, uint8_t blackAnswer, const uint8_t* rgba, size_t count,
                               uint8_t* indices) {
  const int cacheBits = cacheBitsFor(count);
  std::vector<uint32_t> colours(size_t{1} << cacheBits, 0xFF000000u);
  std::vector<uint8_t> answers(colours.size(), blackAnswer);
  uint32_t* const keys = colours.data();
  uint8_t* const values = answers.data();
  for (size_t i = 0; i < count; ++i) {
    uint8_t q[4];
    std::memcpy(q, rgba + 4 * i, 4);
    q[3] = 255;
    uint32_t colour;
    std::memcpy(&colour, q, sizeof colour);
    const uint32_t slot = (colour * 2654435761u) >> (32 - cacheBits);
    if (keys[slot] == colour) {
      indices[i] = values[slot];
    } else {
      const uint8_t index = search(q);
      keys[slot] = colour;
      values[slot] = index;
      indices[i] = index;
    }
  }
}

}  // namespace

#if defined(GIFSMITH_QUANTISER_LANES) && defined(GIFSMITH_QUANTISER_AVX2)
namespace {
struct AvxSearch {
  blocks::Columns m;
  const uint8_t* order;
  GIFSMITH_INLINE uint8_t operator()(const uint8_t* q) const { return order[blocks::searchBlocks(m, q)]; }
};
__attribute__((target("avx2"))) void mapAvx2(const AvxSearch& s, uint8_t black, const uint8_t* rgba, size_t count,
                                             uint8_t* indices, bool distinct) {
  if (distinct) {
    mapDistinct(s, rgba, count, indices);
  } else {
    mapCached(s, black, rgba, count, indices);
  }
}
}  // namespace
#endif

void PaletteSearch::mapPixels(const uint8_t* rgba, size_t count, uint8_t* indices, bool distinct) const {
  const uint8_t black = nearest(0, 0, 0);
#if defined(GIFSMITH_QUANTISER_LANES) && defined(GIFSMITH_QUANTISER_AVX2)
  if (__builtin_cpu_supports("avx2")) {
    const AvxSearch s{{column(0), column(1), column(2), column(3), static_cast<int32_t>(count_), greenStart_.data()},
                      order_.data()};
    mapAvx2(s, black, rgba, count, indices, distinct);
    return;
  }
#endif
  const auto one = [this](const uint8_t* q) { return search(q); };
  if (distinct) {
    mapDistinct(one, rgba, count, indices);
  } else {
    mapCached(one, black, rgba, count, indices);
  }
}

}  // namespace gifsmith::quantiser
