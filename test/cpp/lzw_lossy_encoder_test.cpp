// The lossy LZW coder's choice of strings: the error it carries along a string stops runs of
// one wrong colour, while noise around the true colours still codes into long strings. (The
// fuzz target lossy_lzw checks the stream, the per-pixel bound and level 0 on any input.)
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

}  // namespace
}  // namespace gifsmith::codec
