// quantize on several threads: the refinement's passes and the mapping run in fixed chunks over
// the shared pool, and the palette and indices must be the same bytes for every thread count.
// Pictures above the size from which threads are used: a photo-like one, uniformly random ones
// (a bin per few pixels, so the refinement has many chunks), one with transparent pixels, and
// widths that leave the ordered dithering's bands of rows uneven; each dither mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/quantiser/chunk_runner.h"
#include "core/quantiser/quantize.h"
#include "synthetic_images.h"

namespace gifsmith::quantiser {
namespace {

using gifsmith::testing::Lcg;
using gifsmith::testing::photoLike;

struct Picture {
  std::string name;
  uint32_t width, height;
  std::vector<uint8_t> rgba;
};

std::vector<uint8_t> randomPicture(size_t pixels, uint32_t seed, bool someTransparent) {
  Lcg rng(seed);
  std::vector<uint8_t> rgba(4 * pixels);
  for (size_t i = 0; i < pixels; ++i) {
    for (size_t c = 0; c < 3; ++c) rgba[4 * i + c] = rng.byte();
    rgba[4 * i + 3] = static_cast<uint8_t>(someTransparent && rng.below(10) == 0 ? rng.below(128) : 255);
  }
  return rgba;
}

std::vector<Picture> pictures() {
  return {
      {"photo", 512, 384, photoLike(512, 384, 7)},
      {"random", 401, 233, randomPicture(401 * 233, 11, false)},
      {"random with transparent pixels", 333, 250, randomPicture(333 * 250, 12, true)},
      {"random, one tall column", 3, 30000, randomPicture(3 * 30000, 13, false)},
  };
}

TEST(QuantizeThreads, SamePaletteAndIndicesForAnyThreadCount) {
  for (const Picture& p : pictures()) {
    ASSERT_GE(size_t{p.width} * p.height, kMinPixelsForThreads) << p.name;
    for (Dither dither : {Dither::None, Dither::FloydSteinberg, Dither::Ordered}) {
      for (uint32_t colours : {256u, 17u}) {
        QuantizeSettings settings;
        settings.dither = dither;
        settings.colours = colours;
        const Result<Quantized> one = quantize(p.rgba, p.width, p.height, settings);
        ASSERT_TRUE(one.ok()) << p.name;
        for (size_t threads : {2, 3, 8}) {
          settings.threads = threads;
          const Result<Quantized> many = quantize(p.rgba, p.width, p.height, settings);
          const std::string what = p.name + ", dither " + std::to_string(int(dither)) + ", " + std::to_string(colours) +
                                   " colours, " + std::to_string(threads) + " threads";
          ASSERT_TRUE(many.ok()) << what;
          EXPECT_EQ(many.value().palette, one.value().palette) << what;
          EXPECT_EQ(many.value().indices, one.value().indices) << what;
          EXPECT_EQ(many.value().transparent, one.value().transparent) << what;
        }
      }
    }
  }
}

TEST(QuantizeThreads, ThreadCountOutOfRangeIsRefused) {
  const std::vector<uint8_t> rgba = photoLike(16, 16);
  for (size_t threads : {size_t{0}, size_t{65}}) {
    QuantizeSettings settings;
    settings.threads = threads;
    const Result<Quantized> q = quantize(rgba, 16, 16, settings);
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error().status, Status::InvalidArg);
  }
}

// The chunk runner itself: every chunk runs exactly once, whatever the thread count, also with
// more threads than chunks and with none.
TEST(QuantizeThreads, EveryChunkRunsOnce) {
  for (size_t chunks : {size_t{0}, size_t{1}, size_t{5}, size_t{300}}) {
    for (size_t threads : {1, 2, 8, 64}) {
      std::vector<int> runs(chunks, 0);
      forEachChunk(chunks, threads, [&](size_t c) { ++runs[c]; });
      EXPECT_EQ(runs, std::vector<int>(chunks, 1)) << chunks << " chunks, " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace gifsmith::quantiser
