// The lossy LZW coder's choice of strings: the error it carries along a string stops runs of
// one wrong colour, while noise around the true colours still codes into long strings, and the
// free pixels of an animation frame may be written transparent or opaque. (The fuzz target
// lossy_lzw checks the stream, the per-pixel bound and level 0 on any input.)
#include "core/codec/lzw_lossy_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/codec/lzw_encoder.h"

namespace gifsmith::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Two greys 10 levels apart: within lossy 80's bound of each other, so either may stand for the
// other pixel by pixel; a few neighbours of far-away colours fill the table's other entries.
const Bytes kPalette = {100, 100, 100, 110, 110, 110, 0, 0, 0, 255, 255, 255};

struct Coded {
  Bytes stream;
  Bytes decoded;
};

Coded code(const Bytes& indices, int lossy) {
  LossyLzwEncoder encoder;
  Coded c;
  encoder.appendImageData(indices.data(), indices.size(), kPalette, std::nullopt, lossy, c.stream, &c.decoded);
  return c;
}

int distance2(uint8_t a, uint8_t b) {
  int d = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const int e = int(kPalette[3 * a + ch]) - kPalette[3 * b + ch];
    d += e * e;
  }
  return d;
}

TEST(LossyLzw, RunsOfOneWrongColourStayShort) {
  // Long runs of each grey in turn: the table soon holds long strings of the first grey that a
  // coder bound only per pixel would lay over the second grey's runs whole.
  Bytes indices;
  for (int row = 0; row < 200; ++row) indices.insert(indices.end(), 48, static_cast<uint8_t>(row % 2));
  const Coded c = code(indices, 80);
  ASSERT_EQ(c.decoded.size(), indices.size());
  // Longest run of pixels replaced the same way (the first grey for the second, or back).
  size_t longest = 0, run = 0;
  int way = 0;
  for (size_t i = 0; i < indices.size(); ++i) {
    ASSERT_LE(distance2(c.decoded[i], indices[i]), lossyMaxDistanceSquared(80)) << "pixel " << i;
    const int now = int(c.decoded[i]) - int(indices[i]);
    run = now != 0 && now == way ? run + 1 : now != 0 ? 1 : 0;
    way = now;
    longest = std::max(longest, run);
  }
  // Each such replacement errs by 10 levels a channel; the carried error passes four times the
  // per-pixel bound at the sixth in a row (the seventh after one that erred the other way).
  EXPECT_LE(longest, 6u);
}

TEST(LossyLzw, NoiseBetweenCloseColoursStillCodesIntoLongStrings) {
  std::mt19937 random(7);
  Bytes indices(20000);
  for (uint8_t& x : indices) x = static_cast<uint8_t>(random() & 1);
  Bytes exact;
  LzwEncoder().appendImageData(indices.data(), indices.size(), exact);
  const Coded c = code(indices, 80);
  ASSERT_EQ(c.decoded.size(), indices.size());
  for (size_t i = 0; i < indices.size(); ++i) {
    ASSERT_LE(distance2(c.decoded[i], indices[i]), lossyMaxDistanceSquared(80)) << "pixel " << i;
  }
  // Replacements that alternate around the true greys cancel in the carried error.
  EXPECT_LT(c.stream.size() * 3, exact.size()) << c.stream.size() << " bytes against " << exact.size();
}

TEST(LossyLzw, FreePixelsMayBeWrittenEitherWay) {
  // The two greys in noise, entry 2 the transparent index. A third of the pixels are unchanged
  // ones written transparent, over one of the greys; some opaque pixels are free too (the
  // picture shows them already), and a few transparent ones must stay transparent.
  constexpr uint8_t kClear = 2;
  std::mt19937 random(11);
  const size_t n = 30000;
  Bytes indices(n), freeFlags(n);
  std::vector<uint32_t> shown(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = static_cast<uint32_t>(random());
    const uint8_t grey = r & 1;
    const uint32_t greyValue = kPalette[3 * grey] * 0x010101u;
    switch ((r >> 1) % 6) {
      case 0:
      case 1: indices[i] = kClear, freeFlags[i] = 1, shown[i] = greyValue; break;  // unchanged, written transparent
      case 2: indices[i] = grey, freeFlags[i] = 1, shown[i] = greyValue; break;    // unchanged, written opaque
      case 3: indices[i] = (r >> 8) % 50 == 0 ? kClear : grey; break;              // changed, or to be transparent
      default: indices[i] = grey; break;
    }
  }
  const FreePixels freePixels{freeFlags, shown};
  LossyLzwEncoder encoder;
  Coded plain, withFree;
  encoder.appendImageData(indices.data(), n, kPalette, kClear, 80, plain.stream, &plain.decoded);
  encoder.appendImageData(indices.data(), n, kPalette, kClear, 80, withFree.stream, &withFree.decoded, &freePixels);
  ASSERT_EQ(withFree.decoded.size(), n);
  size_t madeOpaque = 0, madeClear = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t want = indices[i], got = withFree.decoded[i];
    if (got == want) continue;
    if (want == kClear) {
      ASSERT_TRUE(freeFlags[i]) << "a pixel that must be transparent turned opaque at " << i;
      const int d = int(kPalette[3 * got]) - int(shown[i] & 0xFF);
      ASSERT_LE(3 * d * d, lossyMaxDistanceSquared(80)) << "pixel " << i;
      ++madeOpaque;
    } else if (got == kClear) {
      ASSERT_TRUE(freeFlags[i]) << "a changed pixel turned transparent at " << i;
      ++madeClear;
    } else {
      ASSERT_LE(distance2(got, want), lossyMaxDistanceSquared(80)) << "pixel " << i;
    }
  }
  // Both ways are taken, and the strings no longer break at every transparent pixel.
  EXPECT_GT(madeOpaque, n / 20);
  EXPECT_GT(madeClear, n / 100);
  EXPECT_LT(withFree.stream.size() * 3, plain.stream.size() * 2)
      << withFree.stream.size() << " bytes against " << plain.stream.size();

  // Without a transparent index, or at level 0, the free pixels change nothing.
  Bytes opaque = indices;
  for (uint8_t& x : opaque) x = x == kClear ? 0 : x;
  Bytes noIndex, noIndexFree, exact, exactFree;
  encoder.appendImageData(opaque.data(), n, kPalette, std::nullopt, 80, noIndex);
  encoder.appendImageData(opaque.data(), n, kPalette, std::nullopt, 80, noIndexFree, nullptr, &freePixels);
  EXPECT_EQ(noIndexFree, noIndex);
  encoder.appendImageData(indices.data(), n, kPalette, kClear, 0, exact);
  encoder.appendImageData(indices.data(), n, kPalette, kClear, 0, exactFree, nullptr, &freePixels);
  EXPECT_EQ(exactFree, exact);
}

}  // namespace
}  // namespace gifsmith::codec
