// FrameComposer: placement, transparency, clipping and each disposal on hand-built GIFs with
// known canvases; pictures read late (rebuilt from the journal) equal those read at once;
// random animations against ImageMagick's -coalesce; and the bounds on its memory and work.
#include "core/animation/frame_composer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gif_test_support.h"

namespace gifsmith {
namespace {

using testing::Bytes;
using testing::GifBuilder;

// 0 red, 1 green, 2 blue, 3 black; indices 4 and up lie beyond the table.
const Bytes kPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};

struct FrameSpec {
  uint16_t x, y, w, h;
  Bytes px;
  uint8_t dispose;
  std::optional<uint8_t> transparent = std::nullopt;
};

Bytes buildGif(uint16_t width, uint16_t height, const std::vector<FrameSpec>& frames) {
  GifBuilder b;
  b.screen(width, height, kPalette);
  for (const FrameSpec& f : frames) {
    b.gce(5, f.dispose, f.transparent);
    testing::ImageSpec s;
    s.left = f.x;
    s.top = f.y;
    s.width = f.w;
    s.height = f.h;
    s.minCodeSize = 3;
    s.lzw = testing::lzwEncode(f.px, 3);
    b.image(s);
  }
  return b.trailer().bytes();
}

// A canvas from letters, rows split by '/': R, G, B, K (black) and '.' for transparent.
Bytes canvasOf(const std::string& letters) {
  Bytes out;
  for (char c : letters) {
    switch (c) {
      case 'R': out.insert(out.end(), {255, 0, 0, 255}); break;
      case 'G': out.insert(out.end(), {0, 255, 0, 255}); break;
      case 'B': out.insert(out.end(), {0, 0, 255, 255}); break;
      case 'K': out.insert(out.end(), {0, 0, 0, 255}); break;
      case '.': out.insert(out.end(), {0, 0, 0, 0}); break;
      default: break;
    }
  }
  return out;
}

std::unique_ptr<FrameComposer> openOrFail(const Bytes& gif, int64_t limit = 50'000'000) {
  auto r = FrameComposer::open(ByteView{gif.data(), gif.size()}, limit);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().reason);
  return r.ok() ? std::move(r.value()) : nullptr;
}

// Every frame's picture, each read as soon as the frame is shown.
std::vector<Bytes> composeNow(const Bytes& gif, int64_t limit = 50'000'000) {
  auto c = openOrFail(gif, limit);
  std::vector<Bytes> out;
  while (c) {
    auto step = c->advance();
    EXPECT_TRUE(step.ok()) << (step.ok() ? "" : step.error().reason);
    if (!step.ok() || !step.value()) break;
    auto p = c->picture(uint32_t(c->getIndex()));
    EXPECT_TRUE(p.ok());
    out.push_back(p.value());
    c->release(uint32_t(c->getIndex()));
  }
  return out;
}

// Every frame's picture, all read after the last frame, newest first.
std::vector<Bytes> composeLate(const Bytes& gif, int64_t limit = 0) {
  auto c = openOrFail(gif, limit);
  uint32_t count = 0;
  while (c) {
    auto step = c->advance();
    EXPECT_TRUE(step.ok());
    if (!step.ok() || !step.value()) break;
    ++count;
  }
  std::vector<Bytes> out(count);
  for (uint32_t i = count; i-- > 0;) {
    auto p = c->picture(i);
    EXPECT_TRUE(p.ok());
    if (p.ok()) out[i] = p.value();
    c->release(i);
  }
  return out;
}

struct DisposalCase {
  const char* name;
  std::vector<FrameSpec> frames;
  std::vector<std::string> canvases;
};

const std::vector<DisposalCase>& disposalCases() {
  static const std::vector<DisposalCase> cases = {
      {"Keep leaves the frame; a transparent pixel shows what is under it",
       {{0, 0, 4, 2, {0, 0, 0, 0, 0, 0, 0, 0}, 1}, {1, 0, 2, 2, {1, 2, 2, 1}, 1, 2}},
       {"RRRR/RRRR", "RGRR/RRGR"}},
      {"Background clears only the frame's rectangle, after the frame is shown",
       {{0, 0, 4, 2, {0, 0, 0, 0, 0, 0, 0, 0}, 1}, {1, 0, 2, 1, {1, 1}, 2}, {3, 1, 1, 1, {2}, 1}},
       {"RRRR/RRRR", "RGGR/RRRR", "R..R/RRRB"}},
      {"Previous restores what was under the frame, also on the first frame",
       {{0, 0, 2, 1, {2, 2}, 3},
        {0, 1, 4, 1, {0, 0, 0, 0}, 1},
        {0, 0, 4, 2, {1, 3, 3, 3, 1, 1, 3, 3}, 3, 3},
        {3, 0, 1, 1, {2}, 1}},
       {"BB../....", "..../RRRR", "G.../GGRR", "...B/RRRR"}},
      {"Any keeps; frames past the screen are clipped; indices beyond the palette draw nothing",
       {{2, 1, 3, 2, {1, 7, 1, 1, 1, 1}, 0}, {5, 0, 1, 1, {0}, 2}, {0, 0, 1, 1, {0}, 0}},
       {"..../..G.", "..../..G.", "R.../..G."}},
      {"zero-size frames show the canvas unchanged; Background of a clipped frame clears its visible part",
       {{0, 0, 4, 2, {3, 3, 3, 3, 0, 0, 0, 0}, 1},
        {0, 0, 0, 0, {}, 2},
        {2, 1, 4, 3, Bytes(12, 1), 2},
        {0, 0, 0, 0, {}, 3}},
       {"KKKK/RRRR", "KKKK/RRRR", "KKKK/RRGG", "KKKK/RR.."}},
  };
  return cases;
}

TEST(FrameComposer, DrawsAndDisposesAsABrowserDoes) {
  for (const DisposalCase& c : disposalCases()) {
    const Bytes gif = buildGif(4, 2, c.frames);
    std::vector<Bytes> expected;
    for (const auto& letters : c.canvases) expected.push_back(canvasOf(letters));
    EXPECT_EQ(composeNow(gif), expected) << c.name;
    // Read late, each picture is rebuilt from the journal: the same pixels.
    EXPECT_EQ(composeLate(gif), expected) << c.name << " (read after the last frame)";
  }
}

TEST(FrameComposer, KeepsTheJournalOnlyWhileAFrameIsHeld) {
  const Bytes gif = buildGif(4, 2, disposalCases()[2].frames);
  auto c = openOrFail(gif);
  ASSERT_TRUE(c);
  const uint32_t canvas = 4 * 2 * 4;
  // Frame 0 shown and held; the step to frame 1 restores its 2x1 area (8 bytes kept) and
  // draws a 4x1 row (16 bytes kept).
  ASSERT_TRUE(c->advance().value());
  ASSERT_TRUE(c->advance().value());
  EXPECT_EQ(c->getWorkingBytes(), canvas + 8 + 16);
  c->release(1);
  EXPECT_EQ(c->getWorkingBytes(), canvas + 8 + 16) << "frame 0 still needs them";
  c->release(0);
  EXPECT_EQ(c->getWorkingBytes(), canvas);
  // Nothing held: the next step keeps only the area the Previous frame 2 covers (4x2).
  ASSERT_TRUE(c->advance().value());
  EXPECT_EQ(c->getWorkingBytes(), canvas + 32);
  EXPECT_EQ(c->picture(0).ok(), false) << "a released picture is gone";
}

TEST(FrameComposer, SignalsOverBudgetOnceHeldPicturesPassTheLimit) {
  // 1x1 frames stepping over a 4x2 screen; with a limit of canvas + 12 bytes the journal
  // passes it on the fourth step while frame 0 is held.
  std::vector<FrameSpec> frames;
  for (uint16_t i = 0; i < 6; ++i) frames.push_back({uint16_t(i % 4), uint16_t(i / 4), 1, 1, {uint8_t(i % 3)}, 1});
  const Bytes gif = buildGif(4, 2, frames);
  auto c = openOrFail(gif, 32 + 12);
  ASSERT_TRUE(c);
  std::vector<bool> over;
  while (c->advance().value()) over.push_back(c->isOverBudget());
  EXPECT_EQ(over, (std::vector<bool>{false, false, false, false, true, true}));
  for (uint32_t i = 1; i < 6; ++i) c->release(i);
  EXPECT_TRUE(c->isOverBudget());
  auto p = c->picture(0);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value(), canvasOf("R.../...."));
  c->release(0);
  EXPECT_FALSE(c->isOverBudget());
}

// A GIF of zero-size frames on a large screen: each step must cost nothing however large the
// screen, and no picture is copied until one is asked for.
TEST(FrameComposer, FramesThatChangeNothingCostNothingOnALargeScreen) {
  GifBuilder b;
  b.screen(2000, 2000, kPalette);
  for (int i = 0; i < 500; ++i) {
    b.gce(1, 2, std::nullopt);
    testing::ImageSpec s;
    s.minCodeSize = 2;
    b.image(s);
  }
  const Bytes gif = b.trailer().bytes();
  auto c = openOrFail(gif, -1);
  ASSERT_TRUE(c);
  int frames = 0;
  while (c->advance().value()) ++frames;  // every frame held, none read
  EXPECT_EQ(frames, 500);
  EXPECT_EQ(c->getPeakBytes(), 2000u * 2000 * 4);
  EXPECT_EQ(c->getCopiedBytes(), 0u);
  ASSERT_TRUE(c->picture(3).ok());
  EXPECT_EQ(c->getCopiedBytes(), 2000u * 2000 * 4);
}

TEST(FrameComposer, RefusesWhatTheMemoryLimitDoesNotAllow) {
  struct Case {
    const char* name;
    uint16_t width, height;
    std::vector<FrameSpec> frames;
    int64_t limit;
    int failsAt;  // -1: at open
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the canvas",
       4,
       2,
       {{0, 0, 1, 1, {0}, 1}},
       31,
       -1,
       "composeFrames: the 4x2 screen needs 32 bytes, more than the memory limit of 31 bytes"},
      {"a frame counted as RGBA",
       4,
       2,
       {{0, 0, 1, 1, {0}, 1}, {0, 0, 3, 3, Bytes(9, 1), 1}},
       35,
       1,
       "Failed to get next frame info: image is too large"},
      {"the area a Previous frame keeps, with the canvas",
       4,
       2,
       {{0, 0, 1, 1, {0}, 1}, {1, 0, 2, 1, {1, 1}, 3}},
       39,
       1,
       "composeFrames: frame 1 needs 8 bytes to keep the 2x1 area under it, which with the 32-byte canvas is more "
       "than the memory limit of 39 bytes"},
  };
  for (const Case& c : cases) {
    const Bytes gif = buildGif(c.width, c.height, c.frames);
    auto opened = FrameComposer::open(ByteView{gif.data(), gif.size()}, c.limit);
    if (c.failsAt < 0) {
      ASSERT_FALSE(opened.ok()) << c.name;
      EXPECT_EQ(opened.error().reason, c.message) << c.name;
      EXPECT_EQ(opened.error().status, Status::GenericFailure);
      continue;
    }
    ASSERT_TRUE(opened.ok()) << c.name;
    auto& composer = *opened.value();
    for (int i = 0; i < c.failsAt; ++i) ASSERT_TRUE(composer.advance().value()) << c.name;
    auto step = composer.advance();
    ASSERT_FALSE(step.ok()) << c.name;
    EXPECT_EQ(step.error().reason, c.message) << c.name;
    EXPECT_EQ(step.error().status, Status::GenericFailure);
    // One byte more passes.
    auto again = FrameComposer::open(ByteView{gif.data(), gif.size()}, c.limit + 1);
    ASSERT_TRUE(again.ok());
    for (int i = 0; i <= c.failsAt; ++i) EXPECT_TRUE(again.value()->advance().ok()) << c.name << " with 1 more byte";
  }
}

TEST(FrameComposer, StreamFaultsComeAfterTheWholeFramesBeforeThem) {
  Bytes gif = buildGif(4, 2, disposalCases()[1].frames);
  gif.resize(gif.size() - 4);  // cut inside the last frame's data
  auto c = openOrFail(gif);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->advance().value());
  EXPECT_TRUE(c->advance().value());
  auto step = c->advance();
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error().reason.rfind("Failed to get next frame info: ", 0), 0u) << step.error().reason;
  // The pictures shown before the fault are still those shown.
  EXPECT_EQ(c->picture(1).value(), canvasOf("RGGR/RRRR"));
  EXPECT_FALSE(c->advance().value());

  const Bytes bad = {'G', 'I', 'F', '8', '8', 'a'};
  auto opened = FrameComposer::open(ByteView{bad.data(), bad.size()}, 0);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().reason, "Failed to create a GIF decoder: malformed GIF header");
}

// ImageMagick's coalesced frames of `gif`, alpha-0 pixels zeroed; empty when convert is not there.
std::vector<Bytes> imageMagickFrames(const Bytes& gif, size_t frameBytes) {
  char path[] = "/tmp/gifsmith-composer-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const bool written = write(fd, gif.data(), gif.size()) == ssize_t(gif.size());
  close(fd);
  std::vector<Bytes> frames;
  if (written) {
    const std::string command = std::string("convert '") + path + "' -coalesce -depth 8 rgba:- 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      Bytes all;
      uint8_t buffer[65536];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) all.insert(all.end(), buffer, buffer + got);
      if (pclose(pipe) == 0 && !all.empty() && all.size() % frameBytes == 0) {
        for (size_t o = 0; o < all.size(); o += 4)
          if (all[o + 3] == 0) std::fill_n(&all[o], 4, 0);
        for (size_t o = 0; o < all.size(); o += frameBytes)
          frames.emplace_back(all.begin() + o, all.begin() + o + frameBytes);
      }
    }
  }
  std::remove(path);
  return frames;
}

// Random rectangles (some reaching past the screen), disposals and transparent indices over a
// first frame that covers the screen (ImageMagick starts from the background colour where we
// start transparent, so the first frame hides that difference).
TEST(FrameComposer, MatchesImageMagickCoalesceOnRandomAnimations) {
  testing::TestRng rng(20240611);
  for (int round = 0; round < 12; ++round) {
    const uint16_t width = uint16_t(5 + rng.below(20));
    const uint16_t height = uint16_t(5 + rng.below(20));
    std::vector<FrameSpec> frames;
    Bytes first(size_t(width) * height);
    for (auto& p : first) p = uint8_t(rng.below(4));
    frames.push_back({0, 0, width, height, first, 1});
    for (int f = 0; f < 8; ++f) {
      FrameSpec s;
      s.w = uint16_t(1 + rng.below(width));
      s.h = uint16_t(1 + rng.below(height));
      s.x = uint16_t(rng.below(width));
      s.y = uint16_t(rng.below(height));
      s.px.resize(size_t(s.w) * s.h);
      for (auto& p : s.px) p = uint8_t(rng.below(4));
      s.dispose = uint8_t(rng.below(4));
      if (rng.below(2)) s.transparent = uint8_t(rng.below(4));
      frames.push_back(s);
    }
    const Bytes gif = buildGif(width, height, frames);
    const std::vector<Bytes> ours = composeNow(gif);
    ASSERT_EQ(ours.size(), frames.size());
    EXPECT_EQ(composeLate(gif), ours) << "round " << round;
    const std::vector<Bytes> theirs = imageMagickFrames(gif, size_t(width) * height * 4);
    if (theirs.empty()) GTEST_SKIP() << "ImageMagick convert not available";
    EXPECT_EQ(ours, theirs) << "round " << round;
  }
}

}  // namespace
}  // namespace gifsmith
