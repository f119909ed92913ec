// How a Frame record becomes the indexed frame the writer writes: indices and palette per pixel
// format, the transparent index rule, what a frame palette and the speed change, what is carried
// over, and the frames the conversion refuses.
#include "core/objects/frame_to_indexed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/codec/rgba_to_indexed.h"

namespace gifsmith {
namespace {

// The indices the writer gets, wherever they are kept (an Indexed frame lends its own).
Bytes indicesOf(const codec::IndexedFrame& f) {
  const std::span<const uint8_t> v = f.indexView();
  return Bytes(v.begin(), v.end());
}

using Bytes = std::vector<uint8_t>;

Frame frameOf(PixelFormat format, uint16_t width, uint16_t height, Bytes pixels) {
  Frame f;
  f.format = format;
  f.width = width;
  f.height = height;
  f.buffer = std::move(pixels);
  return f;
}

codec::IndexedFrame convert(const Frame& f) {
  Result<codec::IndexedFrame> r = toIndexedFrame(f);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().reason);
  return r.ok() ? std::move(r.value()) : codec::IndexedFrame{};
}

struct ConversionCase {
  const char* name;
  PixelFormat format;
  uint16_t width, height;
  Bytes pixels;
  std::optional<uint8_t> frameTransparent;
  std::optional<Bytes> palette;  // expected
  Bytes indices;
  std::optional<uint8_t> transparent;
};

TEST(FrameToIndexed, IndicesPaletteAndTransparentIndexByFormat) {
  const std::vector<ConversionCase> cases = {
      {"rgba partial alpha counts as opaque and sorts by colour",
       PixelFormat::Rgba,
       2,
       1,
       {10, 20, 30, 255, 1, 2, 3, 128},
       std::nullopt,
       Bytes{1, 2, 3, 10, 20, 30},
       {1, 0},
       std::nullopt},
      // The transparent entry sorts before the opaque one of the same colour, and the index is
      // the computed one: the frame's own transparent field is not used for RGBA frames.
      {"rgba clear and opaque black",
       PixelFormat::Rgba,
       2,
       1,
       {0, 0, 0, 0, 0, 0, 0, 255},
       std::nullopt,
       Bytes{0, 0, 0, 0, 0, 0},
       {0, 1},
       0},
      {"rgba frame transparent ignored",
       PixelFormat::Rgba,
       2,
       1,
       {0, 0, 0, 0, 0, 0, 0, 255},
       1,
       Bytes{0, 0, 0, 0, 0, 0},
       {0, 1},
       0},
      {"rgba last clear pixel decides",
       PixelFormat::Rgba,
       3,
       1,
       {3, 3, 3, 0, 9, 9, 9, 0, 5, 5, 5, 255},
       7,
       Bytes{3, 3, 3, 5, 5, 5, 9, 9, 9},
       {0, 2, 1},
       2},
      {"rgba without clear pixels has no transparency",
       PixelFormat::Rgba,
       2,
       1,
       {7, 7, 7, 1, 7, 7, 7, 254},
       0,
       Bytes{7, 7, 7},
       {0, 0},
       std::nullopt},
      {"rgba 0x0", PixelFormat::Rgba, 0, 0, {}, std::nullopt, Bytes{}, {}, std::nullopt},
      {"rgb black is opaque and never transparent",
       PixelFormat::Rgb,
       2,
       1,
       {0, 0, 0, 4, 5, 6},
       0,
       Bytes{0, 0, 0, 4, 5, 6},
       {0, 1},
       std::nullopt},
      {"indexed taken as it is, with the frame's transparent",
       PixelFormat::Indexed,
       3,
       1,
       {9, 0, 200},
       5,
       std::nullopt,
       {9, 0, 200},
       5},
      {"indexed without transparent",
       PixelFormat::Indexed,
       1,
       2,
       {3, 4},
       std::nullopt,
       std::nullopt,
       {3, 4},
       std::nullopt},
  };
  for (const ConversionCase& c : cases) {
    Frame f = frameOf(c.format, c.width, c.height, c.pixels);
    f.transparent = c.frameTransparent;
    const codec::IndexedFrame out = convert(f);
    EXPECT_EQ(out.width, c.width) << c.name;
    EXPECT_EQ(out.height, c.height) << c.name;
    EXPECT_EQ(out.palette, c.palette) << c.name;
    EXPECT_EQ(indicesOf(out), c.indices) << c.name;
    EXPECT_EQ(out.transparent, c.transparent) << c.name;
  }
}

// An Indexed frame's own palette is written as it is, beside its own indices; an Rgba or Rgb
// frame's indices are computed from its colours, so the palette written is the computed one
// whatever palette the frame carries (a decoded frame carries the stream's table, whose order
// the computed indices do not follow).
TEST(FrameToIndexed, OnlyAnIndexedFrameWritesItsOwnPalette) {
  const Bytes given = {50, 50, 50, 60, 60, 60, 70, 70, 70, 80};  // any length is carried as it is
  struct Case {
    PixelFormat format;
    Bytes pixels;
    Bytes indices;
    Bytes palette;
  };
  const Case cases[] = {
      {PixelFormat::Rgba, {9, 9, 9, 255, 1, 1, 1, 255}, {1, 0}, {1, 1, 1, 9, 9, 9}},
      {PixelFormat::Rgb, {9, 9, 9, 1, 1, 1}, {1, 0}, {1, 1, 1, 9, 9, 9}},
      {PixelFormat::Indexed, {2, 2}, {2, 2}, given},
  };
  for (const Case& c : cases) {
    Frame f = frameOf(c.format, 2, 1, c.pixels);
    f.palette = given;
    const codec::IndexedFrame out = convert(f);
    EXPECT_EQ(out.palette, std::optional<Bytes>(c.palette)) << int(c.format);
    EXPECT_EQ(indicesOf(out), c.indices) << int(c.format);
  }
}

// 64 x 64 RGBA pixels of (almost all) distinct colours: the NeuQuant path, and enough pixels for
// the sample factor to change what it learns from.
Bytes manyColours() {
  Bytes px;
  for (uint32_t i = 0; i < 64 * 64; ++i) {
    const uint32_t c = i * 2654435761u;
    px.insert(px.end(), {uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24), 255});
  }
  return px;
}

TEST(FrameToIndexed, SpeedIsTheFramesOrTenAndReachesTheQuantiser) {
  const Bytes px = manyColours();
  const auto reduce = [&](int speed) { return codec::rgbaToIndexed(64, 64, px, speed).value(); };
  // The speeds compared must give different palettes, or this test could not see a wrong one.
  ASSERT_NE(reduce(1).palette, reduce(10).palette);

  Frame f = frameOf(PixelFormat::Rgba, 64, 64, px);
  EXPECT_EQ(convert(f).palette, reduce(10).palette) << "no speed means 10";
  f.speed = 1;
  EXPECT_EQ(convert(f).palette, reduce(1).palette);
  EXPECT_EQ(convert(f).palette->size(), 768u);
  // An indexed frame never uses the speed, not even one out of range.
  Frame indexed = frameOf(PixelFormat::Indexed, 1, 1, {0});
  indexed.speed = 30;
  EXPECT_TRUE(toIndexedFrame(indexed).ok());
}

TEST(FrameToIndexed, CarriesPlacementAndTimingAndLeavesTheFrameAsItWas) {
  for (PixelFormat format : {PixelFormat::Rgba, PixelFormat::Rgb, PixelFormat::Indexed}) {
    Frame f = frameOf(format, 2, 2, Bytes(4 * bytesPerPixel(format), 0));
    for (size_t i = 0; i < f.buffer.size(); ++i) f.buffer[i] = uint8_t(i * 37);
    f.delay = 1234;
    f.dispose = DisposalMethod::Previous;
    f.needsUserInput = true;
    f.top = 65535;
    f.left = 7;
    f.interlaced = true;
    const Frame before = f;
    const codec::IndexedFrame a = convert(f);
    EXPECT_EQ(a.delay, 1234);
    EXPECT_EQ(a.dispose, codec::Disposal::Previous);
    EXPECT_TRUE(a.needsUserInput);
    EXPECT_EQ(a.top, 65535);
    EXPECT_EQ(a.left, 7);
    EXPECT_EQ(f.buffer, before.buffer);
    EXPECT_EQ(f.palette, before.palette);
    EXPECT_EQ(f.transparent, before.transparent);
    const codec::IndexedFrame b = convert(f);
    EXPECT_EQ(indicesOf(a), indicesOf(b));
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(a.transparent, b.transparent);
  }
}

TEST(FrameToIndexed, RefusesABufferThatNoLongerFitsAndASpeedOutOfRange) {
  struct Case {
    const char* name;
    PixelFormat format;
    uint16_t width, height;
    size_t bytes;
    std::optional<uint8_t> speed;
    std::string reason;
  };
  const Case cases[] = {
      {"rgba one byte short",
       PixelFormat::Rgba,
       2,
       2,
       15,
       std::nullopt,
       "Frame buffer holds 15 bytes but a 2x2 RGBA frame needs 16"},
      {"rgb given rgba bytes",
       PixelFormat::Rgb,
       2,
       2,
       16,
       std::nullopt,
       "Frame buffer holds 16 bytes but a 2x2 RGB frame needs 12"},
      {"indexed after the width grew",
       PixelFormat::Indexed,
       3,
       1,
       2,
       std::nullopt,
       "Frame buffer holds 2 bytes but a 3x1 indexed frame needs 3"},
      // What the decoder returns with its pixels skipped, once it is more than 0 x 0.
      {"empty buffer",
       PixelFormat::Indexed,
       1,
       1,
       0,
       std::nullopt,
       "Frame buffer holds 0 bytes but a 1x1 indexed frame needs 1"},
      // 65535 x 65535 x 4 does not fit 32 bits; the check must not wrap to accept 0 bytes.
      {"size that overflows 32 bits",
       PixelFormat::Rgba,
       65535,
       65535,
       0,
       std::nullopt,
       "Frame buffer holds 0 bytes but a 65535x65535 RGBA frame needs 17179344900"},
      {"speed 0", PixelFormat::Rgba, 1, 1, 4, 0, "Speed needs to be in the range 1-30"},
      {"speed 31", PixelFormat::Rgb, 1, 1, 3, 31, "Speed needs to be in the range 1-30"},
  };
  for (const Case& c : cases) {
    Frame f = frameOf(c.format, c.width, c.height, Bytes(c.bytes, 1));
    f.speed = c.speed;
    Result<codec::IndexedFrame> r = toIndexedFrame(f);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().status, Status::InvalidArg) << c.name;
    EXPECT_EQ(r.error().reason, c.reason) << c.name;
  }
  // A 0 x 0 frame fits an empty buffer in every format.
  for (PixelFormat format : {PixelFormat::Rgba, PixelFormat::Rgb, PixelFormat::Indexed}) {
    EXPECT_TRUE(toIndexedFrame(frameOf(format, 0, 7, {})).ok());
  }
}

}  // namespace
}  // namespace gifsmith
