// PaletteSearch, the nearest-colour search of refined and given palettes, against a brute-force
// scan: every answer must be at the smallest squared distance over the whole palette, whatever
// path found it (one query, the cached mapping of a picture, the mapping of distinct colours,
// the mapping from guesses).
// Palettes of every block remainder, duplicate entries (ties) and photo-like pictures, whose
// repeats go through the colour cache.
#include "core/quantiser/palette_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/quantiser/quantize.h"
#include "synthetic_images.h"

namespace gifsmith::quantiser {
namespace {

using gifsmith::testing::Lcg;
using gifsmith::testing::photoLike;

int32_t distance2(const std::vector<uint8_t>& rgb, size_t e, const uint8_t* p) {
  const int32_t dr = rgb[3 * e] - p[0], dg = rgb[3 * e + 1] - p[1], db = rgb[3 * e + 2] - p[2];
  return dr * dr + dg * dg + db * db;
}

int32_t nearestDistance(const std::vector<uint8_t>& rgb, const uint8_t* p) {
  int32_t best = std::numeric_limits<int32_t>::max();
  for (size_t e = 0; e < rgb.size() / 3; ++e) best = std::min(best, distance2(rgb, e, p));
  return best;
}

std::vector<uint8_t> randomPalette(size_t entries, uint32_t seed, bool duplicates) {
  Lcg rng(seed);
  std::vector<uint8_t> rgb(3 * entries);
  for (uint8_t& b : rgb) b = rng.byte();
  // Copies of earlier entries: equally near answers that only the tie rule separates.
  if (duplicates) {
    for (size_t e = 1; e < entries; e += 3)
      std::copy_n(rgb.begin() + 3 * rng.below(uint32_t(e)), 3, rgb.begin() + 3 * e);
  }
  return rgb;
}

// Photo-like pixels, random ones (the far corners of the cube, where the walk runs off the
// ends of the sorted map) and the photo again (cache hits).
std::vector<uint8_t> queries(uint32_t seed) {
  std::vector<uint8_t> px = photoLike(96, 80, seed);
  Lcg rng(seed * 7 + 1);
  for (int i = 0; i < 20000; ++i) px.insert(px.end(), {rng.byte(), rng.byte(), rng.byte(), 255});
  const std::vector<uint8_t> again = photoLike(96, 80, seed);
  px.insert(px.end(), again.begin(), again.end());
  return px;
}

void expectNearest(const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& px, const std::string& what) {
  const PaletteSearch search(rgb, true);
  const size_t n = px.size() / 4;
  std::vector<uint8_t> cached(n, 0xEE), distinct(n, 0xEE);
  search.mapPixels(px.data(), n, cached.data());
  search.mapPixels(px.data(), n, distinct.data(), true);
  // Guesses as a refinement pass has them: mostly right (kept when provably nearest), another
  // entry (often a tie among copies), or past the palette's end (no guess).
  const size_t entries = std::max<size_t>(1, rgb.size() / 3);
  std::vector<uint8_t> right(cached), wrong(n), beyond(n, 0xFF);
  for (size_t i = 0; i < n; ++i) wrong[i] = static_cast<uint8_t>((cached[i] + 1 + i % 7) % entries);
  search.mapFromGuesses(px.data(), n, right.data());
  search.mapFromGuesses(px.data(), n, wrong.data());
  search.mapFromGuesses(px.data(), n, beyond.data());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &px[4 * i];
    const uint8_t one = search.nearest(p[0], p[1], p[2]);
    ASSERT_LT(one, rgb.size() / 3) << what << " pixel " << i;
    ASSERT_EQ(distance2(rgb, one, p), nearestDistance(rgb, p)) << what << " pixel " << i;
    // The same entry on every path, ties included.
    ASSERT_EQ(cached[i], one) << what << " pixel " << i;
    ASSERT_EQ(distinct[i], one) << what << " pixel " << i;
    ASSERT_EQ(right[i], one) << what << " pixel " << i << ", guessed right";
    ASSERT_EQ(wrong[i], one) << what << " pixel " << i << ", guessed another entry";
    ASSERT_EQ(beyond[i], one) << what << " pixel " << i << ", guessed past the palette";
  }
}

TEST(PaletteSearch, EveryAnswerIsANearestEntry) {
  for (size_t entries : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 255u, 256u}) {
    for (bool duplicates : {false, true}) {
      const std::vector<uint8_t> rgb = randomPalette(entries, uint32_t(entries) * 31 + duplicates, duplicates);
      expectNearest(
          rgb, queries(uint32_t(entries)), std::to_string(entries) + " entries" + (duplicates ? " with copies" : ""));
    }
  }
}

// The palettes quantize makes for photographs: dense, uneven, the case the mapping is tuned for.
TEST(PaletteSearch, QuantizedPhotoPalettes) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<uint8_t> photo = photoLike(160, 120, seed);
    Result<Quantized> q = quantize(photo, 160, 120, QuantizeSettings{});
    ASSERT_TRUE(q.ok());
    ASSERT_EQ(q.value().palette.size(), 3u * 256);
    expectNearest(q.value().palette, queries(seed + 10), "photo " + std::to_string(seed));
  }
}

TEST(PaletteSearch, EmptyAndOversizedPalettes) {
  // No entry: searched as one black entry.
  const PaletteSearch empty(std::span<const uint8_t>{});
  EXPECT_EQ(empty.colourCount(), 1u);
  EXPECT_EQ(empty.nearest(200, 10, 30), 0);
  // Entries past the 256th and a partial last one are not searched.
  std::vector<uint8_t> rgb = randomPalette(256, 5, false);
  rgb.insert(rgb.end(), {1, 2, 3, 4, 5});
  const PaletteSearch search(rgb);
  EXPECT_EQ(search.colourCount(), 256u);
  const std::vector<uint8_t> px = queries(4);
  std::vector<uint8_t> indices(px.size() / 4);
  search.mapPixels(px.data(), indices.size(), indices.data());
  rgb.resize(3 * 256);
  for (size_t i = 0; i < indices.size(); ++i) {
    ASSERT_EQ(distance2(rgb, indices[i], &px[4 * i]), nearestDistance(rgb, &px[4 * i])) << "pixel " << i;
  }
}

}  // namespace
}  // namespace gifsmith::quantiser
