// The blockwise nearest-entry search over a green-sorted map in padded columns, shared by
// NeuQuant's mapping and PaletteSearch. See pixel_mapping.cpp for why it gives exactly the
// one-step walk's answer.
#pragma once

#include <cstdint>

#include "core/quantiser/lanes.h"

namespace gifsmith::quantiser::blocks {

constexpr int kRankBits = 9;

struct Columns {
  const int32_t* red;
  const int32_t* green;
  const int32_t* blue;
  const int32_t* alpha;
  int32_t count;
  const uint32_t* greenStart;
};

#if defined(GIFSMITH_QUANTISER_LANES)

// Keys of the eight entries from `at` on for the query colour q. Without `kAlpha` the alpha
// channel is taken to be equal in the query and every entry (as for a palette of opaque
// colours), and is not read.
template <bool kAlpha>
GIFSMITH_INLINE lanes::I32x8 blockKeys(const Columns& m, int32_t at, const lanes::I32x8& qr, const lanes::I32x8& qg,
                                       const lanes::I32x8& qb, const lanes::I32x8& qa, const lanes::I32x8& rank) {
  using lanes::I32x8;
  const I32x8 dr = lanes::load(m.red + at) - qr, dg = lanes::load(m.green + at) - qg,
              db = lanes::load(m.blue + at) - qb;
  I32x8 d = dr * dr + dg * dg + db * db;
  if constexpr (kAlpha) {
    const I32x8 da = lanes::load(m.alpha + at) - qa;
    d += da * da;
  }
  return (d << kRankBits) | rank;
}

template <bool kAlpha = true>
GIFSMITH_INLINE uint32_t searchBlocks(const Columns& m, const uint8_t* p) {
  using lanes::I32x8;
  constexpr int32_t kW = lanes::kWidth;
  const int32_t r = p[0], g = p[1], b = p[2], a = p[3];
  const I32x8 qr = lanes::splat(r), qg = lanes::splat(g), qb = lanes::splat(b), qa = lanes::splat(a);
  const int32_t start = static_cast<int32_t>(m.greenStart[g]);
  // Rank of each lane relative to the block's entry nearest the start: upwards the ranks
  // grow by 2 per lane, downwards the nearest entry is the block's last lane.
  const I32x8 upStep = lanes::iota() * 2;
  const I32x8 downStep = 2 * (kW - 1) - upStep;
  // The blocks on either side of the start are nearly always needed: they are taken without
  // a test, which leaves fewer unpredictable branches. Near the ends of the map they read
  // padding, which never wins.
  const I32x8 first = blockKeys<kAlpha>(m, start, qr, qg, qb, qa, upStep);
  const I32x8 second = blockKeys<kAlpha>(m, start - kW, qr, qg, qb, qa, downStep + 1);
  I32x8 best = lanes::select(second < first, second, first);
  int32_t up = start + kW;        // first entry of the next block upwards
  int32_t down = start - 2 * kW;  // first entry of the next block downwards (it ends at down + 7)
  bool upOpen = up < m.count;
  bool downOpen = down + kW - 1 >= 0;
  while (upOpen || downOpen) {
    if (upOpen) {
      const int32_t dg = m.green[up] - g;
      const int32_t rank = 2 * (up - start);
      if (lanes::any(best <= (((dg * dg) << kRankBits) | rank))) {
        upOpen = false;
      } else {
        const I32x8 k = blockKeys<kAlpha>(m, up, qr, qg, qb, qa, upStep + rank);
        best = lanes::select(k < best, k, best);
        up += kW;
        upOpen = up < m.count;
      }
    }
    if (downOpen) {
      const int32_t top = down + kW - 1;
      const int32_t dg = m.green[top] - g;
      const int32_t rank = 2 * (start - 1 - top) + 1;
      if (lanes::any(best <= (((dg * dg) << kRankBits) | rank))) {
        downOpen = false;
      } else {
        const I32x8 k = blockKeys<kAlpha>(m, down, qr, qg, qb, qa, downStep + rank);
        best = lanes::select(k < best, k, best);
        down -= kW;
        downOpen = down + kW - 1 >= 0;
      }
    }
  }
  const int32_t key = lanes::minLane(best);
  const int32_t rank = key & ((1 << kRankBits) - 1);
  return static_cast<uint32_t>((rank & 1) ? start - 1 - (rank >> 1) : start + (rank >> 1));
}

#endif  // GIFSMITH_QUANTISER_LANES

}  // namespace gifsmith::quantiser::blocks
