#include "core/quantiser/palette_refinement.h"

#include <algorithm>

#include "core/quantiser/neuquant.h"
#include "core/quantiser/palette_search.h"

namespace gifsmith::quantiser {

void refinePalette(std::vector<uint8_t>& rgb, const uint8_t* rgba, size_t count, int passes) {
  const size_t entries = std::min<size_t>(rgb.size() / 3, PaletteSearch::kMaxColours);
  if (entries == 0 || count == 0) return;
  std::vector<uint8_t> nearest(count);
  std::vector<uint64_t> sums(3 * entries);
  std::vector<uint32_t> members(entries);
  // Sample positions ordered by their error, for re-seeding unused entries.
  std::vector<std::pair<uint32_t, uint32_t>> worst;
  for (int pass = 0; pass < passes; ++pass) {
    const PaletteSearch search({rgb.data(), 3 * entries});
    search.mapPixels(rgba, count, nearest.data());
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(members.begin(), members.end(), 0);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = rgba + 4 * i;
      const size_t e = nearest[i];
      sums[3 * e] += p[0];
      sums[3 * e + 1] += p[1];
      sums[3 * e + 2] += p[2];
      ++members[e];
    }
    size_t unused = 0;
    for (size_t e = 0; e < entries; ++e) unused += members[e] == 0;
    if (unused > 0) {
      worst.clear();
      worst.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = rgba + 4 * i;
        const uint8_t* c = rgb.data() + 3 * size_t{nearest[i]};
        const int dr = p[0] - c[0], dg = p[1] - c[1], db = p[2] - c[2];
        worst.emplace_back(static_cast<uint32_t>(dr * dr + dg * dg + db * db), static_cast<uint32_t>(i));
      }
      const size_t take = std::min(unused, worst.size());
      std::partial_sort(worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(take), worst.end(),
                        [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
      size_t next = 0;
      for (size_t e = 0; e < entries && next < take; ++e) {
        if (members[e] != 0) continue;
        if (worst[next].first == 0) break;  // every pixel is matched exactly already
        const uint8_t* p = rgba + 4 * size_t{worst[next++].second};
        std::copy_n(p, 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * e));
      }
    }
    bool moved = unused > 0;
    for (size_t e = 0; e < entries; ++e) {
      const uint32_t n = members[e];
      if (n == 0) continue;
      for (size_t c = 0; c < 3; ++c) {
        const uint8_t mean = static_cast<uint8_t>((sums[3 * e + c] + n / 2) / n);
        moved |= rgb[3 * e + c] != mean;
        rgb[3 * e + c] = mean;
      }
    }
    if (!moved) break;
  }
}

std::vector<uint8_t> buildPalette(const uint8_t* rgba, size_t count, uint32_t colours, int speed, bool refine) {
  colours = std::clamp<uint32_t>(colours, 1, PaletteSearch::kMaxColours);
  const NeuQuant network(rgba, count, speed, colours);
  std::vector<uint8_t> rgb(3 * size_t{colours});
  const uint8_t* map = network.colourMap();
  for (size_t i = 0; i < colours; ++i) std::copy_n(map + 4 * i, 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * i));
  if (!refine || count == 0) return rgb;
  // Faster speeds refine over a thinner sample and fewer passes; the sample is every k-th
  // pixel, which on a picture is an even spread.
  const int passes = speed <= 3 ? 10 : speed <= 10 ? 6 : 3;
  const size_t stride = speed <= 3 ? 1 : speed <= 10 ? 2 : 4;
  if (stride == 1) {
    refinePalette(rgb, rgba, count, passes);
    return rgb;
  }
  std::vector<uint8_t> sample;
  sample.reserve(4 * (count / stride + 1));
  for (size_t i = 0; i < count; i += stride) sample.insert(sample.end(), rgba + 4 * i, rgba + 4 * i + 4);
  refinePalette(rgb, sample.data(), sample.size() / 4, passes);
  return rgb;
}

}  // namespace gifsmith::quantiser
