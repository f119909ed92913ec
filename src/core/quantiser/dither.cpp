#include "core/quantiser/dither.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/quantiser/chunk_runner.h"

namespace gifsmith::quantiser {
namespace {

// The 8 x 8 Bayer matrix: thresholds 0..63 spread so that every 2 x 2, 4 x 4 and 8 x 8 block
// covers its range evenly.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
};

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void mapPlain(const uint8_t* rgba, size_t count, const PaletteSearch& search, uint8_t transparentIndex, uint8_t* out) {
  search.mapPixels(rgba, count, out);
  for (size_t i = 0; i < count; ++i) {
    if (rgba[4 * i + 3] == 0) out[i] = transparentIndex;
  }
}

void mapOrdered(const uint8_t* rgba, const DitherArea& area, const PaletteSearch& search, int spread,
                uint8_t transparentIndex, uint8_t* out) {
  // Offsets from -spread/2 to +spread/2 in 64 steps, the same for all three channels so that
  // the dither moves along grey, where neighbouring entries of a photograph's palette lie.
  int offset[64];
  for (int t = 0; t < 64; ++t) offset[t] = ((2 * t - 63) * spread) / 128;
  for (uint32_t y = 0; y < area.height; ++y) {
    const uint8_t* row = kBayer8[(area.originY + y) & 7];
    for (uint32_t x = 0; x < area.width; ++x) {
      const size_t i = size_t{y} * area.width + x;
      const uint8_t* p = rgba + 4 * i;
      if (p[3] == 0) {
        out[i] = transparentIndex;
        continue;
      }
      const int o = offset[row[(area.originX + x) & 7]];
      out[i] = search.nearest(clampByte(p[0] + o), clampByte(p[1] + o), clampByte(p[2] + o));
    }
  }
}

void mapFloydSteinberg(const uint8_t* rgba, const DitherArea& area, std::span<const uint8_t> rgb,
                       const PaletteSearch& search, uint8_t transparentIndex, uint8_t* out) {
  // Errors in 16ths of a level, one row being spread into and the next; one spare pixel at
  // each end so that the neighbours of the edge pixels need no test.
  const size_t w = area.width;
  std::vector<int32_t> current(3 * (w + 2), 0), below(3 * (w + 2), 0);
  // An error larger than this is cut back: a run of pixels the palette cannot reach would
  // otherwise pile up error and smear it far across the picture.
  constexpr int32_t kMaxError = kMaxDitherOffset * 16;
  for (uint32_t y = 0; y < area.height; ++y) {
    const bool leftToRight = (y & 1) == 0;
    std::fill(below.begin(), below.end(), 0);
    for (size_t k = 0; k < w; ++k) {
      const size_t x = leftToRight ? k : w - 1 - k;
      const size_t i = size_t{y} * w + x;
      const uint8_t* p = rgba + 4 * i;
      if (p[3] == 0) {
        out[i] = transparentIndex;
        continue;
      }
      int32_t* e = current.data() + 3 * (x + 1);
      int want[3];
      for (int c = 0; c < 3; ++c) want[c] = p[c] + (std::clamp(e[c], -kMaxError, kMaxError) + 8) / 16;
      const uint8_t index = search.nearest(clampByte(want[0]), clampByte(want[1]), clampByte(want[2]));
      out[i] = index;
      const uint8_t* chosen = rgb.data() + 3 * size_t{index};
      const ptrdiff_t ahead = leftToRight ? 3 : -3;
      int32_t* b = below.data() + 3 * (x + 1);
      for (int c = 0; c < 3; ++c) {
        const int32_t err = std::clamp(want[c], 0, 255) - chosen[c];
        e[ahead + c] += err * 7;
        b[-ahead + c] += err * 3;
        b[c] += err * 5;
        b[ahead + c] += err * 1;
      }
    }
    std::swap(current, below);
  }
}

}  // namespace

int orderedSpread(std::span<const uint8_t> rgb) {
  const size_t n = rgb.size() / 3;
  if (n < 2) return 0;
  std::vector<int> nearest(n);
  for (size_t i = 0; i < n; ++i) {
    int best = 3 * 255 * 255 + 1;
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const int dr = rgb[3 * i] - rgb[3 * j], dg = rgb[3 * i + 1] - rgb[3 * j + 1],
                db = rgb[3 * i + 2] - rgb[3 * j + 2];
      const int d = dr * dr + dg * dg + db * db;
      if (d > 0 && d < best) best = d;
    }
    nearest[i] = best;
  }
  std::nth_element(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(n / 2), nearest.end());
  // The median distance to the nearest other entry: the step between neighbouring colours.
  const double perChannel = std::sqrt(static_cast<double>(nearest[n / 2]));
  return std::clamp(static_cast<int>(std::lround(perChannel)), 1, 2 * kMaxDitherOffset);
}

void mapDithered(const uint8_t* rgba, const DitherArea& area, std::span<const uint8_t> rgb, const PaletteSearch& search,
                 Dither dither, int spread, uint8_t transparentIndex, uint8_t* out, size_t threads) {
  const size_t count = size_t{area.width} * area.height;
  if (count == 0) return;
  if (count < kMinPixelsForThreads) threads = 1;
  switch (dither) {
    case Dither::FloydSteinberg:
      // Each pixel's error goes into the next ones: one pass, in order.
      mapFloydSteinberg(rgba, area, rgb, search, transparentIndex, out);
      return;
    case Dither::Ordered:
      if (spread > 0) {
        // The offset depends on the position alone, so bands of rows map independently.
        const size_t rows = std::max<size_t>(1, kMapChunkPixels / area.width);
        forEachChunk(chunkCount(area.height, rows), threads, [&](size_t c) {
          const size_t top = c * rows;
          const DitherArea band{area.width,
                                static_cast<uint32_t>(std::min<size_t>(rows, area.height - top)),
                                area.originX,
                                static_cast<uint32_t>(area.originY + top)};
          const size_t first = top * area.width;
          mapOrdered(rgba + 4 * first, band, search, spread, transparentIndex, out + first);
        });
        return;
      }
      break;
    case Dither::None: break;
  }
  // The answer cache only saves searches, never changes an answer: on one thread the picture is
  // one chunk, whose cache serves it all.
  const size_t chunk = threads > 1 ? kMapChunkPixels : count;
  forEachChunk(chunkCount(count, chunk), threads, [&](size_t c) {
    const size_t first = c * chunk;
    mapPlain(rgba + 4 * first, std::min(chunk, count - first), search, transparentIndex, out + first);
  });
}

}  // namespace gifsmith::quantiser
