#include "core/quantiser/neuquant.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "synthetic_images.h"

namespace gifsmith::quantiser {
namespace {

using testing::Lcg;
using testing::photoLike;

std::vector<uint8_t> randomPixels(size_t count, uint32_t seed) {
  Lcg rng(seed);
  std::vector<uint8_t> out(4 * count);
  for (auto& b : out) b = rng.byte();
  return out;
}

int32_t distance(const uint8_t* entry, const uint8_t* pixel) {
  int32_t d = 0;
  for (int c = 0; c < 4; ++c) d += (entry[c] - pixel[c]) * (entry[c] - pixel[c]);
  return d;
}

// The index search written out one entry at a time, with its own green index built from the
// map alone: for a green value present in the map the middle of its run of entries, for an
// absent one the first entry with a larger green, the last entry above the largest green.
// Visits start, start - 1, start + 1, start - 2, ...; each direction stops once its green
// difference squared is no better than the best distance; the first of equally near entries
// stays chosen.
class ReferenceSearch {
 public:
  explicit ReferenceSearch(const NeuQuant& q) : map_(q.colourMap()), n_(q.colourCount()) {
    for (int g = 0; g < 256; ++g) {
      uint32_t first = 0;
      while (first < n_ && map_[4 * first + 1] < g) ++first;
      uint32_t end = first;
      while (end < n_ && map_[4 * end + 1] == g) ++end;
      if (end > first) {
        start_[g] = end < n_ ? (first + end) / 2 : (first + n_ - 1) / 2;
      } else {
        start_[g] = first < n_ ? first : n_ - 1;
      }
    }
  }

  uint32_t find(const uint8_t* p) const {
    int64_t bestD = std::numeric_limits<int64_t>::max();
    int64_t best = -1;
    int64_t up = start_[p[1]], down = up - 1;
    const int64_t n = n_;
    while (up < n || down >= 0) {
      if (up < n) {
        const int64_t dg = map_[4 * up + 1] - p[1];
        if (dg * dg >= bestD) {
          up = n;
        } else {
          const int64_t d = distance(map_ + 4 * up, p);
          if (d < bestD) bestD = d, best = up;
          ++up;
        }
      }
      if (down >= 0) {
        const int64_t dg = map_[4 * down + 1] - p[1];
        if (dg * dg >= bestD) {
          down = -1;
        } else {
          const int64_t d = distance(map_ + 4 * down, p);
          if (d < bestD) bestD = d, best = down;
          --down;
        }
      }
    }
    return static_cast<uint32_t>(best);
  }

 private:
  const uint8_t* map_;
  uint32_t n_;
  std::array<uint32_t, 256> start_{};
};

// Training inputs of the shapes that matter: a photograph-like picture, random RGBA with
// every alpha value, and a picture of a few flat colours.
std::vector<uint8_t> trainingPicture(int kind) {
  switch (kind) {
    case 0: return photoLike(48, 40, 7);
    case 1: return randomPixels(3000, 11);
    default: {
      std::vector<uint8_t> px(4 * 2000);
      const uint8_t colours[5][4] = {
          {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {20, 20, 20, 0}, {200, 200, 200, 128}};
      for (size_t i = 0; i < 2000; ++i) std::memcpy(&px[4 * i], colours[(i / 37) % 5], 4);
      return px;
    }
  }
}

struct MapCase {
  uint32_t colours;
  int sampleFactor;
  int picture;
};

class NeuQuantMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(NeuQuantMap, FullSizeGreenAscendingAndSearchMatchesReference) {
  const MapCase c = GetParam();
  const std::vector<uint8_t> px = trainingPicture(c.picture);
  const NeuQuant q(px.data(), px.size() / 4, c.sampleFactor, c.colours);
  ASSERT_EQ(q.colourCount(), c.colours);
  const uint8_t* map = q.colourMap();
  for (uint32_t i = 1; i < c.colours; ++i) {
    ASSERT_LE(map[4 * (i - 1) + 1], map[4 * i + 1]) << "entry " << i;
  }

  // Every search result is the reference walk's choice and at the smallest distance over
  // the whole map: the stopping rule never cuts off a nearer entry.
  const ReferenceSearch reference(q);
  const std::vector<uint8_t> queries = randomPixels(3000, 99 + c.colours);
  for (size_t i = 0; i < queries.size(); i += 4) {
    const uint8_t* p = &queries[i];
    const uint32_t found = q.indexOf(p[0], p[1], p[2], p[3]);
    ASSERT_EQ(found, reference.find(p)) << "query " << i / 4;
    int32_t nearest = std::numeric_limits<int32_t>::max();
    for (uint32_t e = 0; e < c.colours; ++e) nearest = std::min(nearest, distance(map + 4 * e, p));
    ASSERT_EQ(distance(map + 4 * found, p), nearest);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, NeuQuantMap,
                         ::testing::Values(MapCase{1, 1, 0}, MapCase{2, 10, 0}, MapCase{7, 3, 1}, MapCase{8, 1, 2},
                                           MapCase{9, 10, 1}, MapCase{16, 1, 0}, MapCase{17, 30, 1}, MapCase{64, 2, 2},
                                           MapCase{255, 10, 0}, MapCase{256, 1, 1}, MapCase{256, 10, 2},
                                           MapCase{257, 5, 0}, MapCase{1000, 1, 1}, MapCase{4096, 1, 0}));

// The blockwise mapper must give exactly indexOf's answer, ties included. Few-colour maps
// and flat pictures produce many equally near entries; random queries reach the far ends of
// the map where the blocks read past it.
TEST(NeuQuantMapPixels, EqualsIndexOfForEveryPixel) {
  for (int picture = 0; picture < 3; ++picture) {
    const std::vector<uint8_t> px = trainingPicture(picture);
    for (uint32_t colours : {1u, 2u, 3u, 8u, 9u, 15u, 16u, 17u, 100u, 255u, 256u}) {
      const NeuQuant q(px.data(), px.size() / 4, 1, colours);
      std::vector<uint8_t> queries = px;
      const std::vector<uint8_t> extra = randomPixels(20000, colours);
      queries.insert(queries.end(), extra.begin(), extra.end());
      // Repeats exercise the colour cache.
      queries.insert(queries.end(), px.begin(), px.end());
      const size_t n = queries.size() / 4;
      std::vector<uint8_t> indices(n, 0xEE);
      ASSERT_TRUE(q.mapPixels(queries.data(), n, indices.data()));
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &queries[4 * i];
        ASSERT_EQ(indices[i], q.indexOf(p[0], p[1], p[2], p[3]))
            << "picture " << picture << " colours " << colours << " pixel " << i;
      }
    }
  }
}

TEST(NeuQuantMapPixels, RefusesMapsThatDoNotFitAByte) {
  const std::vector<uint8_t> px = photoLike(32, 32);
  const NeuQuant q(px.data(), px.size() / 4, 1, 257);
  std::vector<uint8_t> indices(1024, 0xAB);
  EXPECT_FALSE(q.mapPixels(px.data(), 1024, indices.data()));
  EXPECT_EQ(indices, std::vector<uint8_t>(1024, 0xAB));
}

// Fewer pixels than the network has neurons, sample factors beyond the pixel count, no
// pixels at all, a one-entry map: always a full, sorted map and in-range answers.
TEST(NeuQuantTinyInputs, FullMapWhateverTheInput) {
  const std::vector<uint8_t> one = {10, 200, 30, 255};
  const std::vector<uint8_t> few = randomPixels(5, 3);
  struct Case {
    const uint8_t* pixels;
    size_t count;
    int sampleFactor;
    uint32_t colours;
  };
  const Case cases[] = {
      {nullptr, 0, 10, 256},
      {one.data(), 0, 1, 256},
      {one.data(), 1, 10, 256},
      {one.data(), 1, 1000, 1},
      {few.data(), 5, 30, 256},
      {few.data(), 5, 1, 3},
      {few.data(), 5, 1 << 30, 65536},
  };
  for (const Case& c : cases) {
    const NeuQuant q(c.pixels, c.count, c.sampleFactor, c.colours);
    ASSERT_EQ(q.colourCount(), c.colours);
    const uint8_t* map = q.colourMap();
    for (uint32_t i = 1; i < c.colours; ++i) ASSERT_LE(map[4 * (i - 1) + 1], map[4 * i + 1]);
    const std::vector<uint8_t> queries = randomPixels(200, 5);
    for (size_t i = 0; i < queries.size(); i += 4) {
      ASSERT_LT(q.indexOf(queries[i], queries[i + 1], queries[i + 2], queries[i + 3]), c.colours);
    }
  }
}

TEST(NeuQuantTinyInputs, OneColourAlwaysAnswersZero) {
  const std::vector<uint8_t> px = photoLike(20, 20);
  const NeuQuant q(px.data(), 400, 1, 1);
  std::vector<uint8_t> indices(400, 7);
  ASSERT_TRUE(q.mapPixels(px.data(), 400, indices.data()));
  EXPECT_EQ(indices, std::vector<uint8_t>(400, 0));
  EXPECT_EQ(q.indexOf(255, 255, 255, 255), 0u);
}

// A single pixel of a small picture is learnt even with a sample factor far above the pixel
// count: the nearest entry ends up close to it.
TEST(NeuQuantTinyInputs, SmallPictureIsLearntWhateverTheSampleFactor) {
  const std::vector<uint8_t> px = {10, 200, 30, 255};
  const NeuQuant q(px.data(), 1, 1000, 16);
  const uint8_t* e = q.colourMap() + 4 * q.indexOf(10, 200, 30, 255);
  EXPECT_LT(distance(e, px.data()), 3 * 4 * 4);
}

TEST(NeuQuantArguments, OutOfRangeValuesAreClampedNotTrusted) {
  const std::vector<uint8_t> px = photoLike(16, 16);
  EXPECT_EQ(NeuQuant(px.data(), 256, 0, 0).colourCount(), 1u);
  EXPECT_EQ(NeuQuant(px.data(), 256, -5, 8).colourCount(), 8u);
  EXPECT_EQ(NeuQuant(px.data(), 256, 1, std::numeric_limits<uint32_t>::max()).colourCount(), NeuQuant::kMaxColours);
}

TEST(NeuQuantLearning, SameInputGivesSameMap) {
  const std::vector<uint8_t> px = photoLike(100, 80, 3);
  const NeuQuant a(px.data(), 8000, 10, 256);
  const NeuQuant b(px.data(), 8000, 10, 256);
  EXPECT_EQ(std::memcmp(a.colourMap(), b.colourMap(), 1024), 0);
}

// Two pixels and one neuron, worked by hand: the first sample moves the neuron all the way
// (rate 1024/1024), the cycle then lowers the rate to 1024 - 1024/30 = 990, the second sample
// moves it by (990 x difference) / 1024 truncated toward zero, and the result (x16) is rounded
// to a byte. From 0 towards 1: 0 + 15840/1024 -> 15 -> (15 + 8) >> 4 = 1. From 0 towards 255:
// 0 + 4039200/1024 -> 3944 -> 247.
TEST(NeuQuantLearning, TwoPixelRunWorkedByHand) {
  struct Case {
    uint8_t second;
    uint8_t expected;
  };
  for (const Case c : {Case{1, 1}, Case{255, 247}}) {
    const std::vector<uint8_t> px = {0, 0, 0, 255, c.second, c.second, c.second, 255};
    const NeuQuant q(px.data(), 2, 1, 1);
    const std::vector<uint8_t> entry(q.colourMap(), q.colourMap() + 4);
    EXPECT_EQ(entry, (std::vector<uint8_t>{c.expected, c.expected, c.expected, 255}))
        << "second pixel " << int(c.second);
  }
}

// Quality floors, a little below what the quantiser reaches, so that a broken learning step
// (no neighbour moves, no conscience, a wrong schedule) shows up.
TEST(NeuQuantLearning, PhotoLikePictureReachesQualityFloor) {
  const std::vector<uint8_t> px = photoLike(128, 128);
  const size_t n = 128 * 128;
  struct Floor {
    int sampleFactor;
    double psnr;
  };
  for (const Floor f : {Floor{10, 32.5}, Floor{1, 35.7}}) {
    const NeuQuant q(px.data(), n, f.sampleFactor, 256);
    std::vector<uint8_t> indices(n);
    ASSERT_TRUE(q.mapPixels(px.data(), n, indices.data()));
    EXPECT_GE(testing::psnr(px, indices.data(), q.colourMap()), f.psnr) << "sample factor " << f.sampleFactor;
  }
}

// The conscience: a neuron that keeps winning looks farther away, so the others get their
// turn. Without it, only the two ends of the starting grey ramp would ever learn this
// picture of two colours; with it every entry ends up at one of them.
TEST(NeuQuantLearning, ConscienceDrawsEveryEntryIntoUse) {
  std::vector<uint8_t> px;
  for (int i = 0; i < 5000; ++i) {
    const uint8_t v = i % 2 ? 255 : 0;
    px.insert(px.end(), {v, v, v, 255});
  }
  const NeuQuant q(px.data(), 5000, 1, 32);
  const uint8_t black[4] = {0, 0, 0, 255}, white[4] = {255, 255, 255, 255};
  for (uint32_t i = 0; i < 32; ++i) {
    const uint8_t* e = q.colourMap() + 4 * i;
    EXPECT_LE(std::min(distance(e, black), distance(e, white)), 4 * 8 * 8) << "entry " << i;
  }
}

// Alpha is a fourth channel: transparent and opaque versions of one colour are kept apart.
TEST(NeuQuantLearning, AlphaTakesPartInLearningAndSearch) {
  std::vector<uint8_t> px = photoLike(64, 64, 5);
  for (size_t i = 0; i < px.size() / 4; i += 2) px[4 * i + 3] = 0;
  const NeuQuant q(px.data(), px.size() / 4, 1, 64);
  const uint8_t* map = q.colourMap();
  for (size_t i = 0; i < px.size(); i += 4 * 97) {
    const uint8_t* p = &px[i];
    const uint8_t alpha = map[4 * q.indexOf(p[0], p[1], p[2], p[3]) + 3];
    if (p[3] == 0) {
      EXPECT_LT(alpha, 64) << "pixel " << i / 4;
    } else {
      EXPECT_GT(alpha, 191) << "pixel " << i / 4;
    }
  }
}

// The reference photographs, decoded by ImageMagick; empty when either is missing.
std::vector<uint8_t> photograph(const std::string& name) {
  std::string dir;
  if (const char* env = std::getenv("GIFSMITH_IMAGES_DIR")) {
    dir = env;
  } else {
    for (const char* relative : {"/../shared/images", "/../../shared/images"}) {
      const std::string candidate = std::string(GIFSMITH_SOURCE_DIR) + relative;
      if (FILE* f = std::fopen((candidate + "/" + name + ".png").c_str(), "rb")) {
        std::fclose(f);
        dir = candidate;
        break;
      }
    }
  }
  if (dir.empty()) return {};
  const std::string command = "convert '" + dir + "/" + name + ".png' -depth 8 rgba:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  if (pclose(pipe) != 0 || bytes.size() % 4 != 0) return {};
  return bytes;
}

// Quality on real photographs, 256 colours: at sample factor 10 the targets the quantiser
// is built to meet, at 1 a little below what it reaches.
TEST(NeuQuantPhotographs, MeetQualityTargets) {
  struct Target {
    const char* name;
    double sample10, sample1;
  };
  for (const Target t :
       {Target{"astronaut", 36.1, 37.6}, Target{"coffee", 38.7, 39.7}, Target{"chelsea", 38.6, 39.95}}) {
    const std::vector<uint8_t> px = photograph(t.name);
    if (px.empty()) GTEST_SKIP() << "photographs or ImageMagick convert not available";
    const size_t n = px.size() / 4;
    std::vector<uint8_t> indices(n);
    for (const int sample : {10, 1}) {
      const NeuQuant q(px.data(), n, sample, 256);
      ASSERT_TRUE(q.mapPixels(px.data(), n, indices.data()));
      EXPECT_GE(testing::psnr(px, indices.data(), q.colourMap()), sample == 10 ? t.sample10 : t.sample1)
          << t.name << " at sample factor " << sample;
    }
  }
}

}  // namespace
}  // namespace gifsmith::quantiser
