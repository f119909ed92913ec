// The animation engine: random frame sequences composed back from its output (our reader and
// a browser-style composition), the rectangles and disposals it writes where pixels turn
// transparent, its refusals, and that its working memory does not grow with the frame count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec/gif_reader.h"
#include "../../fuzz/animation_check.h"
#include "core/animation/animation_encoder.h"

namespace gifsmith::animation {
namespace {

using Rgba = std::vector<uint8_t>;

std::unique_ptr<AnimationEncoder> engineOf(uint16_t w, uint16_t h, int speed = 10) {
  AnimationOptions options;
  options.width = w;
  options.height = h;
  options.speed = speed;
  Result<std::unique_ptr<AnimationEncoder>> made = AnimationEncoder::create(options);
  EXPECT_TRUE(made.ok());
  return made.ok() ? std::move(made.value()) : nullptr;
}

// Encodes the frames (scanned first when `scan`), delay 3 + i each.
std::vector<uint8_t> encode(const std::vector<Rgba>& frames, uint16_t w, uint16_t h, bool scan = true, int speed = 10) {
  std::unique_ptr<AnimationEncoder> engine = engineOf(w, h, speed);
  if (scan) {
    for (const Rgba& f : frames) EXPECT_TRUE(engine->scan(f).ok());
  }
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(engine->addFrame(frames[i], uint16_t(3 + i)).ok());
  Result<std::vector<uint8_t>> gif = engine->finish();
  EXPECT_TRUE(gif.ok());
  return gif.ok() ? gif.value() : std::vector<uint8_t>();
}

void expectComposesTo(const std::vector<uint8_t>& gif, const std::vector<Rgba>& frames, const std::string& what) {
  std::string error;
  const std::vector<fuzz::anim::ComposedFrame> composed = fuzz::anim::compose(gif, error);
  ASSERT_EQ(error, "") << what;
  ASSERT_EQ(composed.size(), frames.size()) << what;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Rgba want = fuzz::anim::canonical(frames[i]);
    EXPECT_EQ(composed[i].delay, 3 + i) << what << ", frame " << i;
    for (size_t o = 0; o < want.size(); o += 4) {
      if (std::memcmp(&want[o], &composed[i].rgba[o], 4) != 0) {
        ADD_FAILURE() << what << ", frame " << i << ": first difference at pixel " << o / 4;
        break;
      }
    }
  }
}

std::vector<codec::DecodedFrame> frameInfos(const std::vector<uint8_t>& gif) {
  codec::DecodeSettings settings;
  std::unique_ptr<codec::GifReader> reader = codec::readerOrNull(codec::GifReader::open(gif, settings));
  std::vector<codec::DecodedFrame> out;
  if (!reader) return out;
  for (codec::FrameRead r = reader->nextFrameInfo(); codec::isFrame(r); r = reader->nextFrameInfo()) {
    out.push_back(*r.value());
  }
  return out;
}

// Frames drawn from a painter: paint(x, y, i) gives r, g, b, a.
template <class Paint>
std::vector<Rgba> framesOf(uint16_t w, uint16_t h, int count, Paint paint) {
  std::vector<Rgba> frames;
  for (int i = 0; i < count; ++i) {
    Rgba f(size_t{w} * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::array<uint8_t, 4> c = paint(x, y, i);
        std::memcpy(&f[(size_t(y) * w + x) * 4], c.data(), 4);
      }
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

TEST(AnimationEncoder, RandomSequencesComposeBackExactly) {
  // Each case: a seed for the sequence, the screen, the colour set size (at most 255 in any
  // frame, so no colour reduction), and whether the colours are scanned (global palette).
  struct Case {
    uint64_t seed;
    uint16_t w, h;
    int colours;
    bool scan;
  };
  const Case cases[] = {
      {1, 32, 24, 6, true},
      {2, 32, 24, 6, false},
      {3, 1, 40, 3, true},
      {4, 57, 1, 200, true},
      {5, 64, 48, 250, false},
      {6, 17, 13, 2, true},
      {7, 80, 60, 120, true},
      {8, 80, 60, 255, false},
  };
  for (const Case& c : cases) {
    fuzz::Mixer mix(c.seed);
    std::vector<uint32_t> palette(c.colours);
    for (auto& p : palette) p = uint32_t(mix.next());
    std::vector<Rgba> frames;
    Rgba f(size_t{c.w} * c.h * 4);
    for (size_t p = 0; p < size_t{c.w} * c.h; ++p) {
      const uint32_t col = palette[mix.next() % palette.size()];
      f[4 * p] = uint8_t(col), f[4 * p + 1] = uint8_t(col >> 8), f[4 * p + 2] = uint8_t(col >> 16), f[4 * p + 3] = 255;
    }
    for (int i = 0; i < 12; ++i) {
      // A box per frame: one colour, transparent (with stray colours), or speckled.
      const size_t bx = mix.next() % c.w, by = mix.next() % c.h;
      const size_t bw = 1 + mix.next() % (c.w - bx), bh = 1 + mix.next() % (c.h - by);
      const int kind = int(mix.next() % 3);
      const uint32_t col = palette[mix.next() % palette.size()];
      for (size_t y = by; y < by + bh; ++y) {
        for (size_t x = bx; x < bx + bw; ++x) {
          uint8_t* p = &f[(y * c.w + x) * 4];
          const uint64_t r = mix.next();
          const uint32_t v = kind == 2 ? palette[r % palette.size()] : kind == 1 ? uint32_t(r) : col;
          p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
          p[3] = kind == 1 ? 0 : kind == 2 && (r >> 33) % 4 == 0 ? 0 : uint8_t(1 + (r >> 40) % 255);
        }
      }
      frames.push_back(f);
    }
    expectComposesTo(encode(frames, c.w, c.h, c.scan), frames, "seed " + std::to_string(c.seed));
  }
}

TEST(AnimationEncoder, PixelsTurningTransparentAreClearedByBackgroundDisposalOfTheFrameBefore) {
  // 8 x 4, opaque grey; frame 1 makes columns 5..6 of row 2 transparent; frame 2 paints a red
  // pixel at (1, 0) and stays transparent where frame 1 was; frame 3 is frame 2 again.
  const auto paint = [](int x, int y, int i) -> std::array<uint8_t, 4> {
    if (i >= 1 && y == 2 && (x == 5 || x == 6)) return {9, 9, 9, 0};
    if (i >= 2 && x == 1 && y == 0) return {255, 0, 0, 255};
    return {128, 128, 128, 255};
  };
  const std::vector<Rgba> frames = framesOf(8, 4, 4, paint);
  for (bool scan : {true, false}) {
    const std::vector<uint8_t> gif = encode(frames, 8, 4, scan);
    expectComposesTo(gif, frames, scan ? "global palette" : "local palettes");
    const std::vector<codec::DecodedFrame> infos = frameInfos(gif);
    ASSERT_EQ(infos.size(), 4u);
    // Frame 0 covers the screen and is disposed of with Background, so that the two pixels
    // can turn transparent; frame 1 then redraws the rest of what the clear took.
    EXPECT_EQ(infos[0].dispose, codec::Disposal::Background);
    EXPECT_EQ(infos[0].width * infos[0].height, 32);
    EXPECT_EQ(infos[1].dispose, codec::Disposal::Keep);
    EXPECT_TRUE(infos[1].transparent.has_value());
    // Frame 2 writes only the red pixel; frame 3 is unchanged and written as 1 x 1, Keep.
    EXPECT_EQ(infos[2].left, 1);
    EXPECT_EQ(infos[2].top, 0);
    EXPECT_EQ(infos[2].width * infos[2].height, 1);
    EXPECT_EQ(infos[3].width * infos[3].height, 1);
    EXPECT_EQ(infos[3].dispose, codec::Disposal::Keep);
  }
}

TEST(AnimationEncoder, AllTransparentFramesAndManyColoursKeepTransparencyExact) {
  // 800 colours per frame (colour reduction, NeuQuant learning from every pixel) with a transparent band that moves,
  // then a frame that is all transparent, then opaque again.
  const auto paint = [](int x, int y, int i) -> std::array<uint8_t, 4> {
    if (i == 3) return {1, 2, 3, 0};
    if (x >= 4 * i && x < 4 * i + 6) return {0, 0, 0, 0};
    return {uint8_t(x * 6 + i), uint8_t(y * 12), uint8_t((x + y) * 3), 255};
  };
  const std::vector<Rgba> frames = framesOf(40, 20, 5, paint);
  std::string error;
  const std::vector<fuzz::anim::ComposedFrame> composed = fuzz::anim::compose(encode(frames, 40, 20, true, 1), error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(composed.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    double squared = 0;
    size_t samples = 0;
    for (size_t o = 0; o < frames[i].size(); o += 4) {
      ASSERT_EQ(composed[i].rgba[o + 3], frames[i][o + 3] == 0 ? 0 : 255) << "frame " << i << " pixel " << o / 4;
      if (frames[i][o + 3] == 0) continue;
      for (int k = 0; k < 3; ++k, ++samples) {
        const double d = double(composed[i].rgba[o + k]) - double(frames[i][o + k]);
        squared += d * d;
      }
    }
    if (samples == 0) continue;
    const double psnr = squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (squared / double(samples)));
    EXPECT_GT(psnr, 25) << "frame " << i;
  }
}

TEST(AnimationEncoder, Refusals) {
  AnimationOptions bad;
  bad.width = 0;
  bad.height = 4;
  EXPECT_EQ(AnimationEncoder::create(bad).error().status, Status::InvalidArg);
  bad.width = 4;
  bad.speed = 31;
  EXPECT_EQ(AnimationEncoder::create(bad).error().status, Status::InvalidArg);

  std::unique_ptr<AnimationEncoder> engine = engineOf(2, 2);
  const Rgba good(16, 255), shortFrame(12, 255);
  EXPECT_EQ(engine->finish().error().status, Status::InvalidArg) << "no frames";
  EXPECT_EQ(engine->scan(shortFrame).error().status, Status::InvalidArg);
  EXPECT_EQ(engine->addFrame(shortFrame, 1).error().status, Status::InvalidArg);
  EXPECT_TRUE(engine->addFrame(good, 3).ok());
  EXPECT_FALSE(engine->scan(good).ok()) << "a scan after the first frame";
  Result<std::vector<uint8_t>> gif = engine->finish();
  ASSERT_TRUE(gif.ok());
  expectComposesTo(gif.value(), {good}, "after the refusals");
  EXPECT_FALSE(engine->finish().ok());
  EXPECT_FALSE(engine->addFrame(good, 1).ok());

  // A frame whose colours differ from those scanned (a caller's buffer changed in between)
  // is refused, not written with a wrong index.
  std::unique_ptr<AnimationEncoder> scanned = engineOf(2, 2);
  EXPECT_TRUE(scanned->scan(good).ok());
  Rgba other = good;
  other[0] = 7;
  EXPECT_TRUE(scanned->addFrame(other, 1).ok());
  EXPECT_EQ(scanned->finish().error().status, Status::GenericFailure);
}

TEST(AnimationEncoder, WorkingMemoryDoesNotGrowWithTheFrameCount) {
  // 128 x 128 frames of 200 colours, a box moving over them; the working bytes (screens,
  // region scratch, palettes, one LZW code table) stop growing once the largest region has
  // come by: the motion repeats every 100 frames, so they are the same after 120 and 300.
  std::unique_ptr<AnimationEncoder> engine = engineOf(128, 128);
  Rgba f(128 * 128 * 4);
  size_t after120 = 0;
  for (int i = 0; i < 300; ++i) {
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        const bool box = x >= (i * 3) % 100 && x < (i * 3) % 100 + 28 && y >= 40 && y < 80;
        const int c = box ? 199 - (x + y + i) % 50 : (x * 5 + y * 3) % 150;
        uint8_t* p = &f[(size_t(y) * 128 + x) * 4];
        p[0] = uint8_t(c), p[1] = uint8_t(255 - c), p[2] = uint8_t(c * 3), p[3] = 255;
      }
    }
    ASSERT_TRUE(engine->addFrame(f, 2).ok());
    if (i == 119) after120 = engine->workingBytes();
  }
  EXPECT_GT(after120, 0u);
  EXPECT_EQ(engine->workingBytes(), after120);
  // Three screens of 4-byte values, the region scratch (at most a screen's worth of a few
  // buffers), and the code table: far below one copy of each frame.
  EXPECT_LT(engine->workingBytes(), 128u * 128 * 4 * 12 + (size_t{4} << 20));
  EXPECT_EQ(engine->framesWritten(), 299u);
  ASSERT_TRUE(engine->finish().ok());
}

}  // namespace
}  // namespace gifsmith::animation

namespace gifsmith::animation {
namespace {

std::vector<uint8_t> encodeWithThreads(const std::vector<Rgba>& frames, uint16_t w, uint16_t h, bool scan, int threads,
                                       int lossy = 0) {
  AnimationOptions options;
  options.width = w;
  options.height = h;
  options.threads = threads;
  options.lossy = lossy;
  Result<std::unique_ptr<AnimationEncoder>> made = AnimationEncoder::create(options);
  EXPECT_TRUE(made.ok());
  if (!made.ok()) return {};
  AnimationEncoder& engine = *made.value();
  if (scan) {
    for (const Rgba& f : frames) EXPECT_TRUE(engine.scan(f).ok());
  }
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(engine.addFrame(frames[i], uint16_t(3 + i)).ok());
  Result<std::vector<uint8_t>> gif = engine.finish();
  EXPECT_TRUE(gif.ok());
  return gif.ok() ? gif.value() : std::vector<uint8_t>();
}

// Frames of `colours` colours (a noise of them), a box of changing size moving over them,
// transparent pixels appearing and going in every third frame.
std::vector<Rgba> movingFrames(uint64_t seed, uint16_t w, uint16_t h, int colours, int count) {
  fuzz::Mixer mix(seed);
  std::vector<uint32_t> palette(colours);
  for (auto& p : palette) p = uint32_t(mix.next());
  std::vector<Rgba> frames;
  Rgba f(size_t{w} * h * 4);
  for (int i = 0; i < count; ++i) {
    const size_t bx = mix.next() % w, by = mix.next() % h;
    const size_t bw = 1 + mix.next() % (w - bx), bh = 1 + mix.next() % (h - by);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        if (i > 0 && (x < bx || x >= bx + bw || y < by || y >= by + bh)) continue;
        const uint32_t v = palette[mix.next() % palette.size()];
        uint8_t* p = &f[(y * w + x) * 4];
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
        p[3] = i % 3 == 2 && (x + y) % 5 == 0 ? 0 : 255;
      }
    }
    frames.push_back(f);
  }
  return frames;
}

TEST(AnimationEncoderThreads, TheStreamIsTheSameWhateverTheThreadCount) {
  // A global palette, exact local palettes, and NeuQuant with a reserved transparent index.
  struct Case {
    const char* what;
    int colours;
    bool scan;
  };
  const Case cases[] = {{"global palette", 40, true}, {"local exact palettes", 200, false}, {"NeuQuant", 4000, true}};
  for (const Case& c : cases) {
    const std::vector<Rgba> frames = movingFrames(11, 61, 37, c.colours, 30);
    const std::vector<uint8_t> one = encodeWithThreads(frames, 61, 37, c.scan, 1);
    ASSERT_FALSE(one.empty()) << c.what;
    for (int threads : {2, 3, 8, 64}) {
      EXPECT_EQ(encodeWithThreads(frames, 61, 37, c.scan, threads), one) << c.what << ", " << threads << " threads";
    }
    if (c.colours <= 255) expectComposesTo(encodeWithThreads(frames, 61, 37, c.scan, 5), frames, c.what);
  }
}

TEST(AnimationEncoderThreads, LossyFramesComposeWithinTheLevelsBoundWhateverTheThreadCount) {
  // Noise of close greys, which lossy LZW may stand in for each other, under moving boxes and
  // pixels turning transparent: most pixels of each frame are unchanged, and written
  // transparent they may still be coded as one of the greys, and unchanged opaque ones as
  // transparent. Whatever was chosen, each composed pixel keeps its alpha exactly and its colour
  // within the level's distance of the frame's.
  struct Case {
    const char* what;
    bool scan;
    int lossy;
  };
  const Case cases[] = {{"global palette", true, 80}, {"local palettes", false, 80}, {"global palette", true, 200}};
  const uint16_t w = 53, h = 41;
  for (const Case& c : cases) {
    std::vector<Rgba> frames = movingFrames(5, w, h, 24, 24);
    for (Rgba& f : frames) {
      for (size_t o = 0; o < f.size(); o += 4) f[o] = f[o + 1] = f[o + 2] = uint8_t(96 + f[o] % 24);
    }
    const std::string what = std::string(c.what) + ", lossy " + std::to_string(c.lossy);
    const std::vector<uint8_t> one = encodeWithThreads(frames, w, h, c.scan, 1, c.lossy);
    EXPECT_EQ(encodeWithThreads(frames, w, h, c.scan, 4, c.lossy), one) << what;
    EXPECT_LT(one.size(), encodeWithThreads(frames, w, h, c.scan, 1).size()) << what;
    std::string error;
    const std::vector<fuzz::anim::ComposedFrame> composed = fuzz::anim::compose(one, error);
    ASSERT_EQ(error, "") << what;
    ASSERT_EQ(composed.size(), frames.size()) << what;
    const int limit = codec::lossyMaxDistanceSquared(c.lossy);
    for (size_t i = 0; i < frames.size(); ++i) {
      const Rgba want = fuzz::anim::canonical(frames[i]);
      for (size_t o = 0; o < want.size(); o += 4) {
        ASSERT_EQ(composed[i].rgba[o + 3], want[o + 3]) << what << ", frame " << i << ", pixel " << o / 4;
        int d = 0;
        for (int ch = 0; ch < 3; ++ch)
          d += (composed[i].rgba[o + ch] - want[o + ch]) * (composed[i].rgba[o + ch] - want[o + ch]);
        ASSERT_LE(d, limit) << what << ", frame " << i << ", pixel " << o / 4;
      }
    }
  }
}

// Where frame i differs from frame i - 1, as the smallest rectangle (empty when they are equal).
ScreenRect changedArea(const Rgba& before, const Rgba& after, uint16_t w, uint16_t h) {
  ScreenRect r;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t o = (size_t(y) * w + x) * 4;
      if (std::memcmp(&before[o], &after[o], 4) != 0) r = r.unite(ScreenRect{x, y, x + 1, y + 1});
    }
  }
  return r;
}

TEST(AnimationEncoder, TheChangedAreaOfEachFrameChangesNoByteOfTheStream) {
  // The engine keeps its work to the area a frame changed when it is told it; the stream must
  // be the one it writes when it compares whole screens. Areas given exactly, and grown by a
  // margin (any larger area is as true); frames repeated whole; palettes of every kind.
  struct Case {
    const char* what;
    int colours;
    bool scan;
    uint32_t margin;
  };
  const Case cases[] = {{"global palette", 40, true, 0},
                        {"global palette, wide areas", 40, true, 9},
                        {"local exact palettes", 200, false, 0},
                        {"NeuQuant", 4000, true, 3}};
  for (const Case& c : cases) {
    const uint16_t w = 61, h = 37;
    std::vector<Rgba> frames = movingFrames(23, w, h, c.colours, 24);
    frames.insert(frames.begin() + 7, frames[6]);
    frames.insert(frames.begin() + 15, 2, frames[14]);
    for (int threads : {1, 4}) {
      const std::vector<uint8_t> plain = encodeWithThreads(frames, w, h, c.scan, threads);
      AnimationOptions options;
      options.width = w;
      options.height = h;
      options.threads = threads;
      std::unique_ptr<AnimationEncoder> engine = std::move(AnimationEncoder::create(options).value());
      std::vector<ScreenRect> areas;
      for (size_t i = 0; i < frames.size(); ++i) {
        ScreenRect a = i == 0 ? ScreenRect::whole(w, h) : changedArea(frames[i - 1], frames[i], w, h);
        if (!a.empty() && c.margin > 0) {
          a = ScreenRect{a.x0 > c.margin ? a.x0 - c.margin : 0,
                         a.y0 > c.margin ? a.y0 - c.margin : 0,
                         a.x1 + c.margin,
                         a.y1 + c.margin};  // past the screen on purpose: clipped
        }
        areas.push_back(a);
      }
      if (c.scan) {
        for (size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(engine->scan(frames[i], &areas[i]).ok());
      }
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(engine->addFrame(frames[i], uint16_t(3 + i), &areas[i]).ok());
      }
      Result<std::vector<uint8_t>> hinted = engine->finish();
      ASSERT_TRUE(hinted.ok());
      EXPECT_EQ(hinted.value(), plain) << c.what << ", " << threads << " threads";
    }
  }
}

TEST(AnimationEncoderThreads, RefusalsAndEnginesDroppedWithFramesInFlight) {
  AnimationOptions bad;
  bad.width = 4;
  bad.height = 4;
  for (int threads : {0, -1, 65}) {
    bad.threads = threads;
    EXPECT_EQ(AnimationEncoder::create(bad).error().status, Status::InvalidArg) << threads;
  }

  // A frame the scan did not see fails at the join, in frame order, as with one thread.
  const std::vector<Rgba> frames = movingFrames(5, 20, 20, 30, 12);
  AnimationOptions options;
  options.width = 20;
  options.height = 20;
  options.threads = 4;
  std::unique_ptr<AnimationEncoder> engine = std::move(AnimationEncoder::create(options).value());
  for (const Rgba& f : frames) ASSERT_TRUE(engine->scan(f).ok());
  Rgba odd = frames[6];
  odd[0] ^= 0x55;
  Outcome failed;
  for (size_t i = 0; i < frames.size() && failed.ok(); ++i) failed = engine->addFrame(i == 6 ? odd : frames[i], 1);
  if (failed.ok()) {
    Result<std::vector<uint8_t>> finished = engine->finish();
    if (!finished.ok()) failed = finished.error();
  }
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().reason, "a frame holds a colour that the colour scan of the frames did not see");

  // Engines given up after some frames, with jobs queued and running on the pool: nothing
  // runs on freed memory (under the sanitizers) and the pool keeps working for the next one.
  const std::vector<Rgba> heavy = movingFrames(6, 120, 90, 5000, 20);
  for (size_t stop : {size_t{1}, size_t{4}, size_t{9}, size_t{19}}) {
    options.width = 120;
    options.height = 90;
    options.threads = 8;
    std::unique_ptr<AnimationEncoder> dropped = std::move(AnimationEncoder::create(options).value());
    for (size_t i = 0; i < stop; ++i) ASSERT_TRUE(dropped->addFrame(heavy[i], 1).ok());
  }
  EXPECT_EQ(encodeWithThreads(heavy, 120, 90, false, 8), encodeWithThreads(heavy, 120, 90, false, 1));
}

}  // namespace
}  // namespace gifsmith::animation
