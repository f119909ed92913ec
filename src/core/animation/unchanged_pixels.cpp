/*
 * Turns a region of two screen-sized pictures into flat row-by-row lists, then derives alternative
 * lists of values to write from them. gatherRegion has to run first, since the other functions
 * read its values and free flags by one shared pixel index. Each alternative differs from the
 * region's values only where a free pixel is made transparent.
 */
#include "core/animation/unchanged_pixels.h"

#include "core/animation/pixel_values.h"

namespace gifsmith::animation {

// On an error `out` is partly filled and its freeCount is not updated, so it must not be used.
Outcome gatherRegion(const uint32_t* target, const uint32_t* shown, uint16_t screenWidth, const Region& region,
                     RegionPixels& out) {
  const size_t count = size_t{region.width} * region.height;
  out.values.resize(count);
  out.free.resize(count);
  size_t freeCount = 0;
  size_t q = 0;
  for (size_t y = 0; y < region.height; ++y) {
    const size_t p = (region.top + y) * screenWidth + region.left;
    const uint32_t* t = target + p;
    const uint32_t* s = shown + p;
    for (size_t x = 0; x < region.width; ++x, ++q) {
      const uint32_t v = t[x];
      if (v == kTransparentValue && s[x] != kTransparentValue) {
        return Error::generic("internal error: a pixel to be transparent is still shown opaque");
      }
      out.values[q] = v;
      // A transparent target is not free even where the picture is transparent too: it has no
      // opaque way to be written.
      const bool isFree = v != kTransparentValue && v == s[x];
      out.free[q] = isFree;
      freeCount += isFree;
    }
  }
  out.freeCount = freeCount;
  return {};
}

void allFreeTransparent(const RegionPixels& region, std::vector<uint32_t>& out) {
  const size_t n = region.values.size();
  out.resize(n);
  for (size_t q = 0; q < n; ++q) out[q] = region.free[q] ? kTransparentValue : region.values[q];
}

void fewestChanges(const RegionPixels& region, std::vector<uint32_t>& out, std::vector<uint8_t>& steps,
                   int64_t freeOpaqueCost) {
  // A shortest-path pass over two states per pixel (written transparent, written opaque), costs
  // in 128ths of a change, then a walk back along the recorded choices.
  constexpr int64_t kChange = 128;
  const int64_t kFreeOpaque = freeOpaqueCost;
  // Unreachable: far above any real cost (at most 129 per pixel), far below overflow.
  constexpr int64_t kNone = INT64_MAX / 4;
  const std::vector<uint32_t>& values = region.values;
  const size_t n = values.size();
  out.assign(values.begin(), values.end());
  // Per pixel: bit 0 set when the cheapest way to "transparent here" comes from "opaque
  // before", bit 1 likewise for "opaque here".
  steps.resize(n);
  // Both states start at 0 with a transparent `before`, so a first opaque pixel costs one change
  // by either path.
  int64_t costT = 0;
  int64_t costO = 0;
  uint32_t before = kTransparentValue;
  for (size_t q = 0; q < n; ++q) {
    const uint32_t v = values[q];
    const bool isFree = region.free[q] != 0;
    int64_t nextT = kNone;
    int64_t nextO = kNone;
    uint8_t bits = 0;
    if (v == kTransparentValue || isFree) {
      const int64_t viaO = costO + kChange;
      if (viaO < costT || (viaO == costT && kFreeOpaque < 0)) {
        nextT = viaO;
        bits |= 1;
      } else {
        nextT = costT;
      }
    }
    if (v != kTransparentValue) {
      const int64_t viaT = costT + kChange;
      // Staying opaque is free only within one colour. For a changed A, a free A and a changed A,
      // at the default cost, opaque throughout totals 128 + 1 = 129, against 384 with the middle
      // one transparent.
      const int64_t viaO = costO + (v == before ? 0 : kChange);
      if (viaO < viaT) {
        nextO = viaO;
        bits |= 2;
      } else {
        nextO = viaT;
      }
      if (isFree) nextO += kFreeOpaque;
    }
    steps[q] = bits;
    costT = nextT;
    costO = nextO;
    before = v;
  }
  bool opaque = costO < costT;
  // The bits of pixel q name the state of pixel q - 1, so q is written before `opaque` moves on.
  for (size_t q = n; q-- > 0;) {
    const uint8_t bits = steps[q];
    if (!opaque) out[q] = kTransparentValue;
    opaque = opaque ? (bits & 2) != 0 : (bits & 1) != 0;
  }
}

void keepOutsideChanges(const RegionPixels& region, uint16_t width, const std::vector<uint32_t>& from,
                        std::vector<uint32_t>& into) {
  const size_t n = region.values.size();
  for (size_t row = 0; row < n; row += width) {
    const uint8_t* free = region.free.data() + row;
    size_t first = 0;
    while (first < width && (free[first] || region.values[row + first] == kTransparentValue)) ++first;
    // In a row of 8 with changes at 2 and 5, `first` is 2 and `end` 6, so columns 0, 1, 6 and 7
    // are copied. Without changes `first` reaches the width and the first loop copies the whole
    // row.
    size_t end = width;
    while (end > first && (free[end - 1] || region.values[row + end - 1] == kTransparentValue)) --end;
    for (size_t x = 0; x < first; ++x) into[row + x] = from[row + x];
    for (size_t x = end; x < width; ++x) into[row + x] = from[row + x];
  }
}

}  // namespace gifsmith::animation
