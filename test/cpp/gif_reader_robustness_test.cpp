// The reader on broken input: a valid multi-frame GIF cut at every byte offset, and thousands
// of deterministic mutations of it. Cut streams must give back exactly the frames that are
// whole, then "unexpected end of file"; mutated streams may give anything the reader defines,
// but never crash, hang or hand out a buffer of the wrong size (the sanitizer build checks
// the memory side).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/codec/gif_reader.h"
#include "gif_test_support.h"

// The largest single allocation made while tracking is on, so that tests can show that no
// input makes the reader allocate beyond what the memory limit allows.
namespace {
std::atomic<bool> gTracking{false};
std::atomic<size_t> gLargest{0};
}  // namespace

// The replacement pair below is malloc/free underneath on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  if (gTracking.load(std::memory_order_relaxed) && n > gLargest.load(std::memory_order_relaxed))
    gLargest.store(n, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
// The nothrow form too (std::stable_sort's temporary buffer uses it): left to the runtime, its
// memory would come from the sanitizer's operator new and go back through free() above.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace gifsmith::codec {
namespace {

using testing::Bytes;

struct AllocationWatch {
  AllocationWatch() {
    gLargest = 0;
    gTracking = true;
  }
  ~AllocationWatch() { gTracking = false; }
  size_t largest() const { return gLargest; }
};
using testing::GifBuilder;
using testing::ImageSpec;

// Three frames touching most of the format: loop count, comment, control extensions with
// transparency, a local table, interlace, a frame outside the screen, 1-byte sub-blocks, a
// plain text extension, an application extension.
Bytes sampleGif() {
  testing::TestRng rng(99);
  GifBuilder b;
  b.screen(12, 9, testing::testPalette(16), 2);
  b.netscapeLoop(0).extension(0xFE, Bytes(40, 'x'), 16);
  b.gce(10, 2, 3);
  Bytes a(12 * 9);
  for (auto& p : a) p = uint8_t(rng.below(16));
  b.frame(12, 9, a, 4);

  ImageSpec s;
  s.left = 2;
  s.top = 1;
  s.width = 7;
  s.height = 6;
  s.interlaced = true;
  s.localPalette = testing::testPalette(8);
  s.minCodeSize = 3;
  Bytes c(7 * 6);
  for (auto& p : c) p = uint8_t(rng.below(8));
  s.lzw = testing::lzwEncode(c, 3);
  s.blockSize = 1;
  b.gce(20, 1, std::nullopt, true).image(s);

  b.extension(0x01, Bytes(15, 'p')).extension(0xFF, Bytes(14, 'a'), 11);
  ImageSpec o;
  o.left = 10;
  o.top = 8;
  o.width = 5;
  o.height = 3;
  o.minCodeSize = 2;
  o.lzw = testing::lzwEncode({0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 3, 3, 3}, 2, {false, true, true});
  o.blockSize = 2;
  b.image(o);
  return b.trailer().bytes();
}

std::vector<DecodedFrame> allFrames(const Bytes& gif, const DecodeSettings& s, char method) {
  auto r = readerOrNull(GifReader::open(gif, s));
  EXPECT_TRUE(r);
  std::vector<DecodedFrame> frames;
  if (!r) return frames;
  for (;;) {
    FrameRead f = method == 'I' ? r->nextFrameInfo() : r->readNextFrame();
    if (!isFrame(f)) {
      EXPECT_TRUE(isEnd(f)) << reasonOf(f);
      break;
    }
    frames.push_back(std::move((*f.value())));
  }
  return frames;
}

bool sameFrame(const DecodedFrame& a, const DecodedFrame& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
         a.interlaced == b.interlaced && a.palette == b.palette && a.delay == b.delay && a.dispose == b.dispose &&
         a.transparent == b.transparent && a.needsUserInput == b.needsUserInput && a.buffer == b.buffer;
}

std::vector<DecodeSettings> settingVariants() {
  std::vector<DecodeSettings> v(5);
  v[1].colorOutput = ColorOutput::Rgba;
  v[2].checkLzwEndCode = true;
  v[3].skipFrameDecoding = true;
  v[4].checkLzwEndCode = true;
  v[4].colorOutput = ColorOutput::Rgba;
  return v;
}

TEST(GifReaderRobustness, TruncationAtEveryOffset) {
  const Bytes gif = sampleGif();
  for (const DecodeSettings& s : settingVariants()) {
    for (char method : {'R', 'I'}) {
      const std::vector<DecodedFrame> whole = allFrames(gif, s, method);
      ASSERT_EQ(whole.size(), 3u);
      for (size_t cut = 0; cut < gif.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " method " + method);
        const Bytes part(gif.begin(), gif.begin() + cut);
        auto opened = GifReader::open(part, s);
        if (!opened.ok()) {
          EXPECT_EQ(faultOf(opened.error()), ReadFault::UnexpectedEof);
          continue;
        }
        size_t frames = 0;
        for (;;) {
          const FrameRead f = method == 'I' ? opened.value()->nextFrameInfo() : opened.value()->readNextFrame();
          ASSERT_FALSE(isEnd(f)) << "a cut stream has no trailer";
          if (!f.ok()) {
            EXPECT_EQ(faultOf(f), ReadFault::UnexpectedEof) << reasonOf(f);
            // Later calls keep failing the same way.
            EXPECT_EQ(faultOf(opened.value()->readNextFrame()), ReadFault::UnexpectedEof);
            EXPECT_EQ(faultOf(opened.value()->nextFrameInfo()), ReadFault::UnexpectedEof);
            break;
          }
          ASSERT_LT(frames, whole.size());
          EXPECT_TRUE(sameFrame((*f.value()), whole[frames])) << "frame " << frames;
          ++frames;
        }
      }
    }
  }
}

// Changes a copy of `gif` in one of several ways chosen by the generator.
Bytes mutate(const Bytes& gif, testing::TestRng& rng) {
  Bytes m = gif;
  const int edits = 1 + int(rng.below(4));
  for (int e = 0; e < edits && !m.empty(); ++e) {
    const size_t at = rng.below(uint32_t(m.size()));
    switch (rng.below(7)) {
      case 0: m[at] ^= uint8_t(1u << rng.below(8)); break;
      case 1: m[at] = uint8_t(rng.below(256)); break;
      case 2: m[at] = std::array<uint8_t, 8>{0, 1, 0xFF, 0x21, 0x2C, 0x3B, 12, 0x80}[rng.below(8)]; break;
      case 3: m.erase(m.begin() + at); break;
      case 4: m.insert(m.begin() + at, uint8_t(rng.below(256))); break;
      case 5: m.resize(at); break;
      case 6: {  // duplicate a stretch
        const size_t n = std::min<size_t>(rng.below(64), m.size() - at);
        Bytes piece(m.begin() + at, m.begin() + at + n);
        m.insert(m.begin() + rng.below(uint32_t(m.size())), piece.begin(), piece.end());
        break;
      }
    }
  }
  return m;
}

void readEverything(const Bytes& gif, const DecodeSettings& s, testing::TestRng& rng) {
  auto opened = GifReader::open(gif, s);
  if (!opened.ok()) return;
  GifReader& r = *opened.value();
  int failures = 0;
  // Each call either moves on or fails; a stream this small cannot hold more frames.
  for (int call = 0; call < 20000 && failures < 3; ++call) {
    const bool info = rng.below(3) == 0;
    const FrameRead f = info ? r.nextFrameInfo() : r.readNextFrame();
    if (isEnd(f)) {
      EXPECT_TRUE(isEnd(r.readNextFrame()));
      return;
    }
    if (!f.ok()) {
      ++failures;
      continue;
    }
    const size_t pixels = size_t((*f.value()).width) * (*f.value()).height;
    if (info) {
      ASSERT_TRUE((*f.value()).buffer.empty());
    } else if (!s.skipFrameDecoding) {
      ASSERT_EQ((*f.value()).buffer.size(), s.colorOutput == ColorOutput::Rgba ? pixels * 4 : pixels);
      ASSERT_EQ(r.bufferSize(), uint32_t((*f.value()).buffer.size()));
    }
    (void)r.palette();
  }
  EXPECT_LT(failures + 1, 20000);
}

TEST(GifReaderRobustness, MutatedStreamsNeverMisbehave) {
  const Bytes gif = sampleGif();
  testing::TestRng rng(12345);
  std::vector<DecodeSettings> variants = settingVariants();
  for (auto& s : variants) s.memoryLimit = 1 << 20;
  variants.push_back(variants[0]);
  variants.back().allowUnknownBlocks = true;
  variants.back().checkFrameConsistency = true;
  for (int i = 0; i < 6000; ++i) {
    const Bytes m = mutate(gif, rng);
    const DecodeSettings& s = variants[i % variants.size()];
    AllocationWatch watch;
    readEverything(m, s, rng);
    // Frame buffers and compressed data stay within the limit; besides them only the input
    // copy and the reader's 32 KiB window are large.
    EXPECT_LE(watch.largest(), std::max<size_t>({s.memoryLimit, m.size(), 32 * 1024})) << "mutation " << i;
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "mutation " << i;
      return;
    }
  }
}

TEST(GifReaderRobustness, RefusedFramesAllocateNothingLarge) {
  // A 65535 x 65535 frame under the default limit, and 10 x 11 RGBA under 400 bytes.
  struct Case {
    uint16_t w, h;
    uint64_t limit;
    ColorOutput output;
  };
  for (const Case& c : {Case{65535, 65535, 50'000'000, ColorOutput::IndexedPixels},
                        Case{65535, 65535, 50'000'000, ColorOutput::Rgba},
                        Case{10, 11, 400, ColorOutput::Rgba}}) {
    ImageSpec spec;
    spec.width = c.w;
    spec.height = c.h;
    spec.minCodeSize = 8;
    spec.lzw = testing::lzwEncode(Bytes(1000, 7), 8);
    const Bytes gif = GifBuilder().screen(c.w, c.h, testing::testPalette(256)).image(spec).trailer().bytes();
    DecodeSettings s;
    s.memoryLimit = c.limit;
    s.colorOutput = c.output;
    auto r = readerOrNull(GifReader::open(gif, s));
    ASSERT_TRUE(r);
    AllocationWatch watch;
    EXPECT_EQ(faultOf(r->readNextFrame()), ReadFault::TooLarge);
    EXPECT_LT(watch.largest(), 4096u);
  }
  // The watch does see frame buffers.
  const Bytes gif =
      GifBuilder().screen(100, 100, testing::testPalette(4)).frame(100, 100, Bytes(10000, 1), 2).trailer().bytes();
  auto r = readerOrNull(GifReader::open(gif, {}));
  AllocationWatch watch;
  EXPECT_TRUE(isFrame(r->readNextFrame()));
  EXPECT_GE(watch.largest(), 10000u);
}

}  // namespace
}  // namespace gifsmith::codec
