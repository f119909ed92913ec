#include "core/codec/rgba_to_indexed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <tuple>
#include <vector>

#include "core/quantiser/neuquant.h"
#include "synthetic_images.h"

namespace gifsmith::codec {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Lcg;

IndexedFrame convert(uint16_t w, uint16_t h, const Bytes& rgba, int speed = 10) {
  Result<IndexedFrame> r = rgbaToIndexed(w, h, rgba, speed);
  EXPECT_TRUE(r.ok()) << r.error().reason;
  return r.ok() ? r.value() : IndexedFrame{};
}

// The exact palette worked out the slow way: alpha reduced to 0 or 255, distinct values in
// an ordered map keyed (r, g, b, a), positions in key order.
struct Expected {
  Bytes palette;
  Bytes indices;
  std::optional<uint8_t> transparent;
};
Expected exactByHand(const Bytes& rgba) {
  using Key = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;
  std::map<Key, int> positions;
  std::vector<Key> keys;
  std::optional<Key> transparent;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const Key k{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3] == 0 ? 0 : 255};
    if (rgba[i + 3] == 0) transparent = k;
    positions[k] = 0;
    keys.push_back(k);
  }
  Expected e;
  int next = 0;
  for (auto& [k, pos] : positions) {
    pos = next++;
    e.palette.insert(e.palette.end(), {std::get<0>(k), std::get<1>(k), std::get<2>(k)});
  }
  for (const Key& k : keys) e.indices.push_back(static_cast<uint8_t>(positions[k]));
  if (transparent) e.transparent = static_cast<uint8_t>(positions[*transparent]);
  return e;
}

// A picture of `colours` distinct RGBA values (alpha 0, 255 and in between), each used at
// least once, in a scrambled order.
Bytes fewColours(size_t colours, size_t pixels, uint32_t seed) {
  Lcg rng(seed);
  std::vector<std::array<uint8_t, 4>> palette;
  std::map<std::tuple<int, int, int, int>, bool> seen;
  while (palette.size() < colours) {
    const uint8_t r = rng.byte(), g = rng.byte(), b = rng.byte();
    const uint8_t a = rng.below(4) == 0 ? 0 : (rng.below(2) ? 255 : rng.byte());
    if (seen.emplace(std::tuple{r, g, b, a == 0 ? 0 : 255}, true).second) {
      palette.push_back({r, g, b, a});
    }
  }
  Bytes px(4 * pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const auto& c = palette[i < colours ? i : rng.below(static_cast<uint32_t>(colours))];
    std::copy(c.begin(), c.end(), px.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  return px;
}

TEST(RgbaToIndexedExact, SmallFrames) {
  struct Case {
    const char* name;
    uint16_t width, height;
    Bytes rgba;
    Bytes palette;
    Bytes indices;
    std::optional<uint8_t> transparent;
  };
  const Case cases[] = {
      {"partial alpha counts as opaque and sorts by red",
       2,
       1,
       {10, 20, 30, 255, 1, 2, 3, 128},
       {1, 2, 3, 10, 20, 30},
       {1, 0},
       std::nullopt},
      {"transparent and opaque black are two entries, transparent first",
       2,
       1,
       {0, 0, 0, 0, 0, 0, 0, 255},
       {0, 0, 0, 0, 0, 0},
       {0, 1},
       0},
      {"transparent pixel keeps its rgb", 1, 1, {9, 8, 7, 0}, {9, 8, 7}, {0}, 0},
      {"the last transparent pixel decides the transparent colour",
       3,
       1,
       {50, 50, 50, 0, 40, 40, 40, 255, 5, 5, 5, 0},
       {5, 5, 5, 40, 40, 40, 50, 50, 50},
       {2, 1, 0},
       0},
      {"green then blue break ties of red",
       2,
       2,
       {7, 9, 1, 255, 7, 3, 200, 255, 7, 3, 100, 255, 7, 9, 1, 255},
       {7, 3, 100, 7, 3, 200, 7, 9, 1},
       {2, 1, 0, 2},
       std::nullopt},
      {"colours first seen in palette order",
       4,
       1,
       {1, 1, 1, 255, 2, 2, 2, 255, 1, 1, 1, 255, 3, 3, 3, 255},
       {1, 1, 1, 2, 2, 2, 3, 3, 3},
       {0, 1, 0, 2},
       std::nullopt},
      {"in palette order but for the last colour",
       4,
       1,
       {1, 1, 1, 255, 3, 3, 3, 255, 2, 2, 2, 255, 3, 3, 3, 255},
       {1, 1, 1, 2, 2, 2, 3, 3, 3},
       {0, 2, 1, 2},
       std::nullopt},
      {"empty frame", 0, 0, {}, {}, {}, std::nullopt},
      {"zero width", 0, 7, {}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IndexedFrame f = convert(c.width, c.height, c.rgba);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    ASSERT_TRUE(f.palette.has_value());
    EXPECT_EQ(*f.palette, c.palette);
    EXPECT_EQ(f.indices, c.indices);
    EXPECT_EQ(f.transparent, c.transparent);
  }
}

// Random pictures of up to 256 colours against the slow oracle, with runs of equal pixels
// (the fast path) and every pixel different.
TEST(RgbaToIndexedExact, MatchesOrderedMapOracle) {
  for (size_t colours : {1u, 2u, 17u, 100u, 255u, 256u}) {
    for (size_t pixels : {colours, colours * 3 + 5, size_t{4000}}) {
      Bytes px = fewColours(colours, pixels, static_cast<uint32_t>(colours * 7 + pixels));
      if (pixels == 4000) {
        // Runs of repeated pixels.
        for (size_t i = 4 * colours; i + 4 < px.size(); i += 4) {
          if (i % 24 != 0)
            std::copy_n(
                px.begin() + static_cast<std::ptrdiff_t>(i), 4, px.begin() + static_cast<std::ptrdiff_t>(i + 4));
        }
      }
      const Expected e = exactByHand(px);
      const IndexedFrame f = convert(static_cast<uint16_t>(pixels), 1, px);
      SCOPED_TRACE(::testing::Message() << colours << " colours, " << pixels << " pixels");
      EXPECT_EQ(*f.palette, e.palette);
      EXPECT_EQ(f.indices, e.indices);
      EXPECT_EQ(f.transparent, e.transparent);
    }
  }
}

// Large frames of an 8 x 8 x 4 colour cube (levels spread evenly over 0..255), whose regular
// values crowd some hash multipliers' slots, so that the colour table is laid out again while
// the pixels are read. Colours first seen after that, transparent pixels among them, and a
// 257th colour arriving late must all come out as the oracle has them.
TEST(RgbaToIndexedExact, ColourCubeFramesMatchTheOracle) {
  auto cubeColour = [](uint32_t i) {
    return std::array<uint8_t, 4>{
        uint8_t((i >> 5 & 7) * 255 / 7), uint8_t((i >> 2 & 7) * 255 / 7), uint8_t((i & 3) * 255 / 3), 255};
  };
  struct Case {
    const char* name;
    uint32_t earlyColours;  // cube colours used from the start
    uint32_t lateColours;   // further cube colours, first seen in the last rows
    bool transparentLate;   // alpha 0 on the late pixels of a few colours
    bool extraColour;       // one colour outside the cube in the last row: 257 colours
  };
  const Case cases[] = {
      {"whole cube from the start", 256, 0, false, false},
      {"colours and transparency arriving late", 200, 40, true, false},
      {"a 257th colour arriving late", 256, 0, false, true},
  };
  constexpr uint16_t kW = 300, kH = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lcg rng(c.earlyColours * 31 + c.lateColours);
    Bytes px(4u * kW * kH);
    for (size_t i = 0; i < size_t{kW} * kH; ++i) {
      const bool late = i >= size_t{kW} * (kH - 4);
      uint32_t colour = rng.below(c.earlyColours);
      if (late && c.lateColours > 0 && rng.below(2) == 0) colour = c.earlyColours + rng.below(c.lateColours);
      std::array<uint8_t, 4> v = cubeColour(colour);
      if (late && c.transparentLate && colour % 32 == 0) v[3] = 0;  // 8 more colours at most
      std::copy(v.begin(), v.end(), px.begin() + static_cast<std::ptrdiff_t>(4 * i));
    }
    if (c.extraColour) {
      const uint8_t odd[4] = {1, 2, 3, 255};
      std::copy_n(odd, 4, px.end() - 4 * 10);
    }
    const IndexedFrame f = convert(kW, kH, px);
    if (c.extraColour) {
      // Quantised, as NeuQuant alone does it (all pixels opaque: 256 colours, every pixel).
      const quantiser::NeuQuant nq(px.data(), size_t{kW} * kH, 10, 256);
      ASSERT_EQ(f.palette->size(), 768u);
      for (size_t i = 0; i < 256; ++i) {
        for (size_t ch = 0; ch < 3; ++ch) ASSERT_EQ((*f.palette)[3 * i + ch], nq.colourMap()[4 * i + ch]);
      }
      EXPECT_FALSE(f.transparent.has_value());
      continue;
    }
    const Expected e = exactByHand(px);
    EXPECT_EQ(*f.palette, e.palette);
    EXPECT_EQ(f.indices, e.indices);
    EXPECT_EQ(f.transparent, e.transparent);
  }
}

TEST(RgbaToIndexedExact, PaletteDoesNotDependOnPixelOrder) {
  const Bytes px = fewColours(200, 3000, 42);
  std::vector<size_t> order(3000);
  std::iota(order.begin(), order.end(), 0);
  Lcg rng(5);
  for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[rng.below(static_cast<uint32_t>(i + 1))]);
  Bytes shuffled(px.size());
  for (size_t i = 0; i < order.size(); ++i) {
    std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(4 * order[i]),
                4,
                shuffled.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  const IndexedFrame a = convert(60, 50, px);
  const IndexedFrame b = convert(60, 50, shuffled);
  EXPECT_EQ(*a.palette, *b.palette);
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(b.indices[i], a.indices[order[i]]);
}

// 256 distinct colours still give the exact palette; one more switches to the quantiser,
// trained on every pixel, including those after the 257th colour.
TEST(RgbaToIndexedColourCount, ExactlyAt256QuantisedFrom257) {
  Bytes px;
  for (int i = 0; i < 256; ++i) px.insert(px.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 255});
  const IndexedFrame exact = convert(16, 16, px);
  ASSERT_EQ(exact.palette->size(), 768u);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ((*exact.palette)[3 * exact.indices[i]], i);
    ASSERT_EQ((*exact.palette)[3 * exact.indices[i] + 1], 255 - i);
  }

  // The 257th colour is transparent and arrives early; the pixels after it still shape the
  // quantiser. With alpha-0 pixels present the result must equal NeuQuant with 255 colours
  // trained on the opaque pixels alone, every alpha-0 pixel on index 255.
  Bytes more = {1, 2, 3, 0};
  more.insert(more.end(), px.begin(), px.end());
  const Bytes tail = testing::photoLike(20, 20, 9);
  more.insert(more.end(), tail.begin(), tail.end());
  ASSERT_EQ(more.size(), 4u * 73 * 9);
  for (size_t i = 4 * 257 + 3; i < more.size(); i += 4 * 5) more[i] = 77;  // partial alpha
  // A later transparent pixel of another colour becomes the transparent colour.
  const uint8_t lastTransparent[4] = {200, 100, 50, 0};
  std::copy_n(lastTransparent, 4, more.begin() + 4 * 500);
  const IndexedFrame q = convert(73, 9, more, 7);
  Bytes opaque;
  for (size_t i = 0; i < more.size(); i += 4) {
    if (more[i + 3] != 0) opaque.insert(opaque.end(), {more[i], more[i + 1], more[i + 2], 255});
  }
  const quantiser::NeuQuant nq(opaque.data(), opaque.size() / 4, 7, 255);
  ASSERT_EQ(q.palette->size(), 768u);
  for (size_t i = 0; i < 255; ++i) {
    for (size_t c = 0; c < 3; ++c) ASSERT_EQ((*q.palette)[3 * i + c], nq.colourMap()[4 * i + c]);
  }
  // The transparent entry holds the last alpha-0 pixel's colour.
  EXPECT_EQ(Bytes(q.palette->begin() + 765, q.palette->end()), Bytes({200, 100, 50}));
  for (size_t i = 0; i < q.indices.size(); ++i) {
    const uint8_t* p = &more[4 * i];
    const uint32_t expected = p[3] == 0 ? 255 : nq.indexOf(p[0], p[1], p[2], 255);
    ASSERT_EQ(q.indices[i], expected) << "pixel " << i;
  }
  ASSERT_TRUE(q.transparent.has_value());
  EXPECT_EQ(*q.transparent, 255);
}

TEST(RgbaToIndexedColourCount, QuantisedWithoutTransparencyHasNoTransparentIndex) {
  const Bytes px = testing::photoLike(40, 30, 2);
  const IndexedFrame f = convert(40, 30, px, 30);
  EXPECT_EQ(f.palette->size(), 768u);
  EXPECT_EQ(f.indices.size(), 1200u);
  EXPECT_FALSE(f.transparent.has_value());
}

TEST(RgbaToIndexedDeterminism, SameInputSameOutput) {
  for (const Bytes& px : {fewColours(256, 5000, 1), testing::photoLike(50, 100, 4)}) {
    const IndexedFrame a = convert(50, 100, px, 3);
    const IndexedFrame b = convert(50, 100, px, 3);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(a.transparent, b.transparent);
  }
}

// RGB pixels convert as RGBA with alpha 255 would, and never get a transparent index.
TEST(RgbToIndexed, EqualsOpaqueRgbaAndHasNoTransparency) {
  for (const Bytes& rgba : {fewColours(100, 2400, 8), testing::photoLike(60, 40, 8)}) {
    Bytes rgb, opaque;
    for (size_t i = 0; i < rgba.size(); i += 4) {
      // Every third pixel gets red 0, which read as an alpha byte would mean transparent.
      const uint8_t red = i % 12 == 4 ? 0 : rgba[i];
      rgb.insert(rgb.end(), {red, rgba[i + 1], rgba[i + 2]});
      opaque.insert(opaque.end(), {red, rgba[i + 1], rgba[i + 2], 255});
    }
    Result<IndexedFrame> r = rgbToIndexed(60, 40, rgb, 10);
    ASSERT_TRUE(r.ok()) << r.error().reason;
    const IndexedFrame expected = convert(60, 40, opaque);
    EXPECT_EQ(r.value().indices, expected.indices);
    EXPECT_EQ(r.value().palette, expected.palette);
    EXPECT_FALSE(r.value().transparent.has_value());
  }
}

TEST(RgbaToIndexedRefusals, WrongLengthOrSpeed) {
  struct Case {
    const char* name;
    uint16_t width, height;
    size_t bytes;
    int bytesPerPixel;
    int speed;
    const char* message;
  };
  const Case cases[] = {
      {"short", 2, 2, 15, 4, 10, "Frame buffer holds 15 bytes but a 2x2 RGBA frame needs 16"},
      {"long", 2, 2, 17, 4, 10, "Frame buffer holds 17 bytes but a 2x2 RGBA frame needs 16"},
      {"empty for a non-empty frame", 3, 1, 0, 4, 10, "Frame buffer holds 0 bytes but a 3x1 RGBA frame needs 12"},
      {"bytes for a frame of no pixels", 0, 4, 4, 4, 10, "Frame buffer holds 4 bytes but a 0x4 RGBA frame needs 0"},
      {"rgb given rgba length", 2, 1, 8, 3, 10, "Frame buffer holds 8 bytes but a 2x1 RGB frame needs 6"},
      {"largest frame",
       65535,
       65535,
       4,
       4,
       10,
       "Frame buffer holds 4 bytes but a 65535x65535 RGBA frame needs 17179344900"},
      {"speed 0", 1, 1, 4, 4, 0, "Speed needs to be in the range 1-30"},
      {"speed 31", 1, 1, 4, 4, 31, "Speed needs to be in the range 1-30"},
      {"negative speed", 1, 1, 3, 3, -1, "Speed needs to be in the range 1-30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes px(c.bytes, 9);
    const Result<IndexedFrame> r = c.bytesPerPixel == 4 ? rgbaToIndexed(c.width, c.height, px, c.speed)
                                                        : rgbToIndexed(c.width, c.height, px, c.speed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, Status::InvalidArg);
    EXPECT_EQ(r.error().reason, c.message);
  }
  for (int speed : {1, 30}) {
    EXPECT_TRUE(rgbaToIndexed(1, 1, Bytes(4, 1), speed).ok()) << speed;
  }
}

}  // namespace
}  // namespace gifsmith::codec
