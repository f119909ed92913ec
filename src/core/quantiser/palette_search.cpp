#include "core/quantiser/palette_search.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/quantiser/block_search.h"

namespace gifsmith::quantiser {

PaletteSearch::PaletteSearch(std::span<const uint8_t> rgb, bool forGuesses) {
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
  // Without the shortcut every isolation stays 0, and no guess is ever kept unsearched.
  if (forGuesses) buildShortcut();
}

void PaletteSearch::buildShortcut() {
  const int32_t* red = column(0);
  const int32_t* green = column(1);
  const int32_t* blue = column(2);
  // A lone entry has no other: every colour is nearest to it.
  constexpr int32_t kAlone = std::numeric_limits<int32_t>::max();
  for (uint32_t i = 0; i < count_; ++i) {
    // The map is sorted by green: each way, the walk stops once green alone is too far.
    int32_t best = kAlone;
    const auto visit = [&](uint32_t j) {
      const int32_t dg = green[j] - green[i];
      if (dg * dg >= best) return false;
      const int32_t dr = red[j] - red[i], db = blue[j] - blue[i];
      best = std::min(best, dr * dr + dg * dg + db * db);
      return true;
    };
    for (uint32_t j = i + 1; j < count_ && visit(j); ++j) {
    }
    for (uint32_t j = i; j-- > 0 && visit(j);) {
    }
    const uint8_t e = order_[i];
    shortcut_.rgb[e] = uint32_t(red[i]) | uint32_t(green[i]) << 8 | uint32_t(blue[i]) << 16;
    shortcut_.isolation[e] = best;
  }
}

uint8_t PaletteSearch::search(const uint8_t* rgbx) const {
#if defined(GIFSMITH_QUANTISER_LANES)
  const blocks::Columns m{column(0), column(1), column(2), column(3), static_cast<int32_t>(count_), greenStart_.data()};
  return order_[blocks::searchBlocks<false>(m, rgbx)];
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

// True when entry e is provably the only nearest entry to the colour q (see Shortcut).
GIFSMITH_INLINE bool settles(const PaletteSearch::Shortcut& s, uint32_t e, const uint8_t* q) {
  const uint32_t c = s.rgb[e];
  const int32_t dr = int32_t(c & 255) - q[0], dg = int32_t(c >> 8 & 255) - q[1], db = int32_t(c >> 16) - q[2];
  // At most 4 x 3 x 255^2, well inside int32; isolation is below 2^31 or "alone".
  return int64_t{4} * (dr * dr + dg * dg + db * db) < s.isolation[e];
}

// A direct-mapped cache of colours already mapped, as in NeuQuant's mapping: photographs repeat
// colours close together. Slots start as black with its true answer, so none is ever invalid.
// Sized to the pixel count: from 256 slots for a small region up to 65536 for a photograph,
// whose colours repeat farther apart than a small cache reaches.
inline int cacheBitsFor(size_t count) {
  int bits = 8;
  while (bits < 16 && (size_t{1} << bits) < count / 4) ++bits;
  return bits;
}

enum class Mode : uint8_t { Distinct, Cached, Guesses };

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
GIFSMITH_INLINE void mapGuesses(const Search& search, const PaletteSearch::Shortcut& shortcut, uint32_t entries,
                                const uint8_t* rgba, size_t count, uint8_t* indices) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t q[4];
    std::memcpy(q, rgba + 4 * i, 4);
    q[3] = 255;
    const uint8_t guess = indices[i];
    if (guess < entries && settles(shortcut, guess, q)) continue;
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
  // Hits and misses alternate at random on a photograph, which a branch per pixel would mostly
  // mispredict: a batch of pixels is looked up first, with no branch, listing its misses, and
  // only those are then searched (a colour that missed twice in one batch is found in the cache
  // the second time).
  constexpr size_t kBatch = 64;
  uint8_t missed[kBatch];
  for (size_t first = 0; first < count; first += kBatch) {
    const size_t n = std::min(kBatch, count - first);
    const uint8_t* const px = rgba + 4 * first;
    uint8_t* const out = indices + first;
    size_t misses = 0;
    for (size_t k = 0; k < n; ++k) {
      uint32_t colour;
      std::memcpy(&colour, px + 4 * k, sizeof colour);
      colour |= 0xFF000000u;
      const uint32_t slot = (colour * 2654435761u) >> (32 - cacheBits);
      out[k] = values[slot];  // replaced below on a miss
      missed[misses] = static_cast<uint8_t>(k);
      misses += keys[slot] != colour;
    }
    for (size_t j = 0; j < misses; ++j) {
      const size_t k = missed[j];
      uint8_t q[4];
      std::memcpy(q, px + 4 * k, 4);
      q[3] = 255;
      uint32_t colour;
      std::memcpy(&colour, q, sizeof colour);
      const uint32_t slot = (colour * 2654435761u) >> (32 - cacheBits);
      if (keys[slot] == colour) {
        out[k] = values[slot];
        continue;
      }
      const uint8_t index = search(q);
      keys[slot] = colour;
      values[slot] = index;
      out[k] = index;
    }
  }
}

template <class Search>
GIFSMITH_INLINE void mapWith(const Search& search, const PaletteSearch::Shortcut& shortcut, uint32_t entries,
                             uint8_t black, const uint8_t* rgba, size_t count, uint8_t* indices, Mode mode) {
  switch (mode) {
    case Mode::Distinct: mapDistinct(search, rgba, count, indices); return;
    case Mode::Guesses: mapGuesses(search, shortcut, entries, rgba, count, indices); return;
    case Mode::Cached: mapCached(search, black, rgba, count, indices); return;
  }
}

}  // namespace

#if defined(GIFSMITH_QUANTISER_LANES)
namespace {

struct LaneSearch {
  blocks::Columns m;
  const uint8_t* order;
  // Every entry and query is opaque: the alpha channel never adds to a distance.
  GIFSMITH_INLINE uint8_t operator()(const uint8_t* q) const { return order[blocks::searchBlocks<false>(m, q)]; }
};

void mapBaseline(const LaneSearch& s, const PaletteSearch::Shortcut& shortcut, uint8_t black, const uint8_t* rgba,
                 size_t count, uint8_t* indices, Mode mode) {
  mapWith(s, shortcut, static_cast<uint32_t>(s.m.count), black, rgba, count, indices, mode);
}

#if defined(GIFSMITH_QUANTISER_AVX2)
__attribute__((target("avx2"))) void mapAvx2(const LaneSearch& s, const PaletteSearch::Shortcut& shortcut,
                                             uint8_t black, const uint8_t* rgba, size_t count, uint8_t* indices,
                                             Mode mode) {
  mapWith(s, shortcut, static_cast<uint32_t>(s.m.count), black, rgba, count, indices, mode);
}
#endif

}  // namespace
#endif

void PaletteSearch::map(const uint8_t* rgba, size_t count, uint8_t* indices, uint8_t mode) const {
  const uint8_t black = nearest(0, 0, 0);
  const Mode m = static_cast<Mode>(mode);
#if defined(GIFSMITH_QUANTISER_LANES)
  const LaneSearch s{{column(0), column(1), column(2), column(3), static_cast<int32_t>(count_), greenStart_.data()},
                     order_.data()};
#if defined(GIFSMITH_QUANTISER_AVX2)
  if (__builtin_cpu_supports("avx2")) return mapAvx2(s, shortcut_, black, rgba, count, indices, m);
#endif
  mapBaseline(s, shortcut_, black, rgba, count, indices, m);
#else
  const auto one = [this](const uint8_t* q) { return search(q); };
  mapWith(one, shortcut_, count_, black, rgba, count, indices, m);
#endif
}

void PaletteSearch::mapPixels(const uint8_t* rgba, size_t count, uint8_t* indices, bool distinct) const {
  map(rgba, count, indices, static_cast<uint8_t>(distinct ? Mode::Distinct : Mode::Cached));
}

void PaletteSearch::mapFromGuesses(const uint8_t* rgba, size_t count, uint8_t* indices) const {
  map(rgba, count, indices, static_cast<uint8_t>(Mode::Guesses));
}

}  // namespace gifsmith::quantiser
