// The engine's size choices on small fixtures: the order of the global palette's colours (the
// colours later frames change pixels to get low numbers, only when that needs fewer code bits),
// the ways of writing free pixels that keep them opaque between a row's changes only, and that
// an animation built to exercise both composes back exactly and shrinks its later frames' codes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/codec/gif_reader.h"
#include "../../fuzz/animation_check.h"
#include "core/animation/animation_encoder.h"
#include "core/animation/colour_scan.h"
#include "core/animation/pixel_values.h"
#include "core/animation/unchanged_pixels.h"

namespace gifsmith::animation {
namespace {

using Rgba = std::vector<uint8_t>;

// A w x h frame of colour `first + (x + y) % spread`, grey levels, fully opaque.
Rgba greyFrame(uint16_t w, uint16_t h, int first, int spread) {
  Rgba f(size_t{w} * h * 4);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(y * w + x) * 4];
      p[0] = p[1] = p[2] = uint8_t(first + int((x + y) % size_t(spread)));
      p[3] = 255;
    }
  }
  return f;
}

void paintBox(Rgba& f, uint16_t w, size_t bx, size_t by, size_t bw, size_t bh, uint8_t grey) {
  for (size_t y = by; y < by + bh; ++y) {
    for (size_t x = bx; x < bx + bw; ++x) {
      uint8_t* p = &f[(y * w + x) * 4];
      p[0] = p[1] = p[2] = grey;
      p[3] = 255;
    }
  }
}

uint32_t grey(uint8_t g) { return 0xFF000000u | uint32_t{g} << 16 | uint32_t{g} << 8 | g; }

// 100 greys in the first frame, then nine frames that flip a box between the last two greys
// first seen: those two must number 0 and 1 so the later frames need only 2-bit codes.
std::vector<Rgba> flippingBox(uint16_t w, uint16_t h) {
  std::vector<Rgba> frames{greyFrame(w, h, 10, 100)};
  for (int i = 1; i < 10; ++i) {
    Rgba f = frames.back();
    paintBox(f, w, 4, 4, 12, 6, uint8_t(i % 2 ? 108 : 109));
    frames.push_back(f);
  }
  return frames;
}

TEST(ColourScanOrder, ColoursLaterFramesChangeToComeFirstOnlyWhenThatSavesCodeBits) {
  struct Case {
    const char* what;
    std::vector<Rgba> frames;
    std::vector<uint32_t> firstColours;  // the numbers 0, 1, ... must hold these
  };
  const uint16_t w = 40, h = 30;
  std::vector<Rgba> still{greyFrame(w, h, 10, 100), greyFrame(w, h, 10, 100)};
  Case cases[] = {
      {"a box flipping between two late greys", flippingBox(w, h), {grey(108), grey(109)}},
      // Nothing changes after the first frame: first seen is as cheap, and stays.
      {"a still picture", still, {grey(10), grey(11)}},
  };
  for (const Case& c : cases) {
    ColourScan scan;
    for (const Rgba& f : c.frames) scan.feed(f);
    ASSERT_FALSE(scan.overflowed()) << c.what;
    const ColourIndex ordered = scan.byUse();
    ASSERT_EQ(ordered.count(), scan.colours().count()) << c.what;
    for (size_t k = 0; k < c.firstColours.size(); ++k)
      EXPECT_EQ(ordered.colour(uint32_t(k)), c.firstColours[k]) << c.what;
    // Every colour is still there, once.
    for (uint32_t id = 0; id < scan.colours().count(); ++id) {
      EXPECT_GE(ordered.find(scan.colours().colour(id)), 0) << c.what;
    }
  }
}

TEST(ColourScanOrder, TheEncodedAnimationComposesBackAndItsLaterFramesUseTwoBitCodes) {
  const uint16_t w = 40, h = 30;
  const std::vector<Rgba> frames = flippingBox(w, h);
  AnimationOptions options;
  options.width = w;
  options.height = h;
  Result<std::unique_ptr<AnimationEncoder>> made = AnimationEncoder::create(options);
  ASSERT_TRUE(made.ok());
  for (const Rgba& f : frames) ASSERT_TRUE(made.value()->scan(f).ok());
  for (const Rgba& f : frames) ASSERT_TRUE(made.value()->addFrame(f, 5).ok());
  Result<std::vector<uint8_t>> gif = made.value()->finish();
  ASSERT_TRUE(gif.ok());
  std::string error;
  const std::vector<fuzz::anim::ComposedFrame> composed = fuzz::anim::compose(gif.value(), error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(composed.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(composed[i].rgba, fuzz::anim::canonical(frames[i])) << i;
  // Each later frame: a 12x6 box of one grey written with global indices 0 or 1, its LZW
  // minimum code size byte 2, right after the descriptor (no local table).
  const std::vector<uint8_t>& bytes = gif.value();
  size_t descriptors = 0;
  for (size_t p = 0; p + 10 < bytes.size(); ++p) {
    if (bytes[p] != 0x2C || bytes[p + 5] != 12 || bytes[p + 7] != 6) continue;
    EXPECT_EQ(bytes[p + 9] & 0x80, 0) << "a local colour table at " << p;
    EXPECT_EQ(bytes[p + 10], 2) << "minimum code size at " << p;
    ++descriptors;
  }
  EXPECT_EQ(descriptors, frames.size() - 1);
}

TEST(FreePixelWays, OpaqueTiesBetweenChangesAndTheFirstWayOutsideThem) {
  // One row of 8 pixels, their values and which are free (the picture shows them already); the
  // way with ties to opaque, and that way after keepOutsideChanges from the transparent-tie way.
  const uint32_t a = grey(1), b = grey(2);
  struct Case {
    const char* what;
    std::vector<uint32_t> values;
    std::vector<uint8_t> free;
    std::vector<uint32_t> opaqueTies;  // fewestChanges with freeOpaqueCost -1
    std::vector<uint32_t> kept;        // then with the transparent-tie way outside the changes
  };
  const uint32_t T = kTransparentValue;
  const Case cases[] = {
      // A tie of one change each: ties to opaque keep the free a and the free b's opaque;
      // the b's lie after the row's last change and go back to the first way's transparent.
      {"ties inside and after the changes",
       {a, a, T, b, b, b, T, T},
       {0, 1, 0, 0, 1, 1, 0, 0},
       {a, a, T, b, b, b, T, T},
       {a, a, T, b, T, T, T, T}},
      // Two changes either way: opaque b's save their cost.
      {"a free run of another colour between changes",
       {a, b, b, a, a, a, a, a},
       {0, 1, 1, 0, 0, 0, 0, 0},
       {a, b, b, a, a, a, a, a},
       {a, b, b, a, a, a, a, a}},
      // Nothing changed in the row: both ways leave it transparent.
      {"a row with nothing changed",
       {b, b, b, b, b, b, b, b},
       {1, 1, 1, 1, 1, 1, 1, 1},
       {T, T, T, T, T, T, T, T},
       {T, T, T, T, T, T, T, T}},
  };
  for (const Case& c : cases) {
    RegionPixels region;
    region.values = c.values;
    region.free = c.free;
    for (uint8_t f : c.free) region.freeCount += f;
    std::vector<uint8_t> steps;
    std::vector<uint32_t> transparentTies, opaqueTies;
    fewestChanges(region, transparentTies, steps);
    fewestChanges(region, opaqueTies, steps, -1);
    EXPECT_EQ(opaqueTies, c.opaqueTies) << c.what;
    keepOutsideChanges(region, uint16_t(c.values.size()), transparentTies, opaqueTies);
    EXPECT_EQ(opaqueTies, c.kept) << c.what;
    // Either way writes every changed pixel as it is and every free one as itself or transparent.
    for (size_t q = 0; q < c.values.size(); ++q) {
      if (c.free[q]) {
        EXPECT_TRUE(opaqueTies[q] == c.values[q] || opaqueTies[q] == T) << c.what << " at " << q;
      } else {
        EXPECT_EQ(opaqueTies[q], c.values[q]) << c.what << " at " << q;
      }
    }
  }
}

// The local colour table flag of each image descriptor, read from the blocks in order.
std::vector<bool> localTables(const std::vector<uint8_t>& gif) {
  std::vector<bool> out;
  size_t p = 13;
  if (gif[10] & 0x80) p += size_t{3} << ((gif[10] & 7) + 1);
  while (p < gif.size() && gif[p] != 0x3B) {
    if (gif[p] == 0x21) {
      p += 2;
      while (gif[p] != 0) p += size_t{gif[p]} + 1;
      ++p;
      continue;
    }
    const uint8_t flags = gif[p + 9];
    out.push_back((flags & 0x80) != 0);
    p += 10;
    if (flags & 0x80) p += size_t{3} << ((flags & 7) + 1);
    ++p;  // minimum code size
    while (gif[p] != 0) p += size_t{gif[p]} + 1;
    ++p;
  }
  return out;
}

std::vector<uint8_t> encodeScanned(const std::vector<Rgba>& frames, uint16_t w, uint16_t h) {
  AnimationOptions options;
  options.width = w;
  options.height = h;
  Result<std::unique_ptr<AnimationEncoder>> made = AnimationEncoder::create(options);
  EXPECT_TRUE(made.ok());
  if (!made.ok()) return {};
  for (const Rgba& f : frames) EXPECT_TRUE(made.value()->scan(f).ok());
  for (const Rgba& f : frames) EXPECT_TRUE(made.value()->addFrame(f, 5).ok());
  Result<std::vector<uint8_t>> gif = made.value()->finish();
  EXPECT_TRUE(gif.ok());
  return gif.ok() ? gif.value() : std::vector<uint8_t>();
}

void expectComposes(const std::vector<uint8_t>& gif, const std::vector<Rgba>& frames, const char* what) {
  std::string error;
  const std::vector<fuzz::anim::ComposedFrame> composed = fuzz::anim::compose(gif, error);
  ASSERT_EQ(error, "") << what;
  ASSERT_EQ(composed.size(), frames.size()) << what;
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(composed[i].rgba, fuzz::anim::canonical(frames[i])) << what << ", frame " << i;
}

TEST(SharedGlobalPalette, FramesAlternatingBetweenTwoPalettesOfMoreThan255ColoursWriteTheRepeatedOneOnce) {
  // Two pictures of 200 greys each (400 colours together) in turn, each covering the screen;
  // frame 3 adds transparent pixels. The set that three frames use becomes the global palette.
  const uint16_t w = 160, h = 60;
  const Rgba low = greyFrame(w, h, 0, 200);
  Rgba high(low.size());
  for (size_t p = 0; p < high.size(); p += 4) {
    high[p] = high[p + 1] = 0;
    high[p + 2] = low[p];  // blue levels: colours apart from the greys
    high[p + 3] = 255;
  }
  Rgba holed = high;
  for (size_t p = 0; p < holed.size(); p += 4 * 7) holed[p + 3] = 0;
  const std::vector<Rgba> frames{low, high, low, holed, low};
  const std::vector<uint8_t> gif = encodeScanned(frames, w, h);
  expectComposes(gif, frames, "alternating palettes");
  ASSERT_TRUE(gif[10] & 0x80) << "a global colour table";
  EXPECT_EQ(localTables(gif), (std::vector<bool>{false, true, false, true, false}));
}

TEST(SharedGlobalPalette, AFullTableLeavesATransparentFrameUsingEveryColourItsOwnPalette) {
  // Exactly four colours: the global table has no entry left, so the frame that turns pixels
  // transparent while showing all four colours needs a local table with a transparent entry.
  const uint16_t w = 8, h = 4;
  const Rgba four = greyFrame(w, h, 50, 4);
  Rgba holed = four;
  holed[3] = 0;
  const std::vector<Rgba> frames{four, holed};
  const std::vector<uint8_t> gif = encodeScanned(frames, w, h);
  expectComposes(gif, frames, "a full global table");
  EXPECT_EQ(gif[10] & 7, 1) << "a global table of exactly four entries";
  EXPECT_EQ(localTables(gif), (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace gifsmith::animation
