// Widening indices to RGBA in place: the split form (three pixels in four written in slices
// over the pool) against each pixel's colour looked up one by one, for frames below and above
// the size from which the work is split, counts that leave a remainder of the eight-pixel
// steps, and buffers that start off any alignment. A slice written in the wrong order, or
// reaching into indices not yet read, shows as a wrong colour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common/large_copy.h"
#include "core/codec/pixel_output.h"
#include "synthetic_images.h"

namespace gifsmith::codec {
namespace {

using gifsmith::testing::Lcg;

TEST(PixelOutput, SplitWideningGivesEveryPixelItsColour) {
  std::vector<uint8_t> palette(3 * 200);
  Lcg rng(5);
  for (uint8_t& b : palette) b = rng.byte();
  // 200 colours, one transparent: indices 200 and up widen to 0, 0, 0, 0.
  const RgbaTable table = makeRgbaTable(palette, uint8_t{17});
  // Split from 3 * count >= kHandOffBytes on (the colours that land before the indices); the
  // largest is split again in the quarter left after the first split.
  const size_t counts[] = {
      0, 1, 9, 1001, kHandOffBytes / 3, kHandOffBytes / 3 + 1, 3 * kHandOffBytes / 4 + 13, 2 * kHandOffBytes + 5};
  for (size_t count : counts) {
    for (size_t offset : {size_t{0}, size_t{3}}) {
      SCOPED_TRACE("count " + std::to_string(count) + ", offset " + std::to_string(offset));
      std::vector<uint8_t> indices(count);
      for (uint8_t& i : indices) i = rng.byte();
      std::vector<uint8_t> buffer(offset + 4 * count);
      uint8_t* frame = buffer.data() + offset;
      if (count != 0) std::memcpy(frame + 3 * count, indices.data(), count);
      expandIndicesInPlaceSplit(frame, count, table);
      for (size_t i = 0; i < count; ++i) {
        uint8_t expected[4];
        std::memcpy(expected, &table[indices[i]], 4);
        ASSERT_EQ(std::memcmp(frame + 4 * i, expected, 4), 0) << "pixel " << i << ", index " << int(indices[i]);
      }
    }
  }
  uint8_t colour[4];
  std::memcpy(colour, &table[17], 4);
  EXPECT_EQ(colour[3], 0) << "the transparent index";
  std::memcpy(colour, &table[250], 4);
  EXPECT_EQ(colour[0] | colour[1] | colour[2] | colour[3], 0) << "an index past the palette";
}

}  // namespace
}  // namespace gifsmith::codec
