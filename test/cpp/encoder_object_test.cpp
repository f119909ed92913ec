// The Encoder record: the start of the stream written by the constructor, the palette rules,
// looping extensions, addFrame's refusals (which write nothing), and getBuffer's copies,
// which leave the encoder open. Streams with frames are read back by giflib where it is
// installed, and always by our reader.
#include "core/objects/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/gif_reader.h"

#if GIFSMITH_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace gifsmith {
namespace {

using Bytes = std::vector<uint8_t>;

ByteView view(const Bytes& b) { return ByteView{b.data(), b.size()}; }

std::unique_ptr<Encoder> makeEncoder(uint16_t w, uint16_t h, std::optional<Bytes> palette) {
  std::optional<ByteView> p;
  if (palette) p = view(*palette);
  Result<std::unique_ptr<Encoder>> r = Encoder::construct(w, h, p);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().reason);
  return r.ok() ? std::move(r.value()) : nullptr;
}

Frame indexedFrame(uint16_t w, uint16_t h, Bytes indices, std::optional<Bytes> palette = std::nullopt) {
  Frame f;
  f.format = PixelFormat::Indexed;
  f.width = w;
  f.height = h;
  f.buffer = std::move(indices);
  f.palette = std::move(palette);
  return f;
}

Outcome add(Encoder& e, const Frame& f) { return e.addFrame(Ref<Frame>{&f}); }

// The 19 bytes of a looping extension with this loop count.
Bytes loopingExtension(uint16_t count) {
  Bytes b = {0x21, 0xFF, 0x0B};
  const char* id = "NETSCAPE2.0";
  b.insert(b.end(), id, id + 11);
  b.insert(b.end(), {0x03, 0x01, uint8_t(count), uint8_t(count >> 8), 0x00});
  return b;
}

TEST(EncoderObject, ConstructorWritesTheStreamStartAndGetBufferAddsOnlyTheTrailer) {
  struct Case {
    const char* name;
    uint16_t w, h;
    std::optional<Bytes> palette;
    Bytes expected;
  };
  const Bytes header = {'G', 'I', 'F', '8', '9', 'a'};
  auto withHeader = [&](Bytes rest) {
    Bytes b = header;
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  const Case cases[] = {
      // No palette: a table of two black entries, so that the stream is still valid.
      {"no palette", 1, 1, std::nullopt, withHeader({1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x3B})},
      {"empty palette", 1, 1, Bytes{}, withHeader({1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x3B})},
      // Three colours are padded to a table of four; a partial colour is not written.
      {"three colours and a byte",
       0x0102,
       0x0304,
       Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       withHeader({2, 1, 4, 3, 0x91, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0x3B})},
  };
  for (const Case& c : cases) {
    auto e = makeEncoder(c.w, c.h, c.palette);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->getBuffer(), c.expected) << c.name;
    EXPECT_EQ(e->output, Bytes(c.expected.begin(), c.expected.end() - 1)) << c.name << ": the record has no trailer";
    EXPECT_EQ(e->getWidth(), c.w);
    EXPECT_EQ(e->getHeight(), c.h);
    // The palette property gives back exactly the constructor's bytes, or nothing.
    const std::optional<ByteView> p = e->getPalette();
    ASSERT_EQ(p.has_value(), c.palette.has_value()) << c.name;
    if (p) {
      EXPECT_EQ(p->copy(), *c.palette) << c.name;
    }
  }
}

TEST(EncoderObject, PaletteLengthLimit) {
  for (size_t bytes : {768u, 769u, 770u}) {
    auto e = makeEncoder(1, 1, Bytes(bytes, 7));
    ASSERT_TRUE(e) << bytes;
    EXPECT_EQ(e->getPalette()->size, bytes);
    // 256 colours: size field 7 (and colour resolution 7), all 768 table bytes written, the
    // rest dropped.
    EXPECT_EQ(e->output[10], 0xF7);
    EXPECT_EQ(e->output.size(), 13u + 768u);
  }
  const Bytes tooMany(771, 7);
  Result<std::unique_ptr<Encoder>> r = Encoder::construct(1, 1, view(tooMany));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status, Status::GenericFailure);
  EXPECT_EQ(r.error().reason, "Failed to create a GIF Encoder: the image has too many colors");
}

TEST(EncoderObject, SetRepeatAppendsWhereTheStreamEnds) {
  struct Case {
    std::vector<int16_t> calls;
    Bytes appended;
  };
  auto join = [](std::vector<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  const Case cases[] = {
      {{0}, {}},
      {{-1}, loopingExtension(0)},
      {{-32768}, loopingExtension(0)},
      {{1}, loopingExtension(1)},
      {{32767}, loopingExtension(32767)},
      {{2, 2}, join({loopingExtension(2), loopingExtension(2)})},
      {{3, 0, -5}, join({loopingExtension(3), loopingExtension(0)})},
  };
  for (const Case& c : cases) {
    auto e = makeEncoder(1, 1, Bytes{1, 2, 3});
    const Bytes start = e->output.copy();
    for (int16_t n : c.calls) e->setRepeat(n);
    EXPECT_EQ(e->output, join({start, c.appended})) << ::testing::PrintToString(c.calls);
  }
  // After a frame, the extension follows the frame.
  auto e = makeEncoder(1, 1, Bytes{1, 2, 3});
  ASSERT_TRUE(add(*e, indexedFrame(1, 1, {0})).ok());
  const Bytes withFrame = e->output.copy();
  e->setRepeat(4);
  EXPECT_EQ(e->output, join({withFrame, loopingExtension(4)}));
}

TEST(EncoderObject, RefusedFramesWriteNothingAndTheEncoderStaysUsable) {
  struct Case {
    const char* name;
    std::optional<Bytes> encoderPalette;
    Frame frame;
    Status status;
    std::string reason;
  };
  Frame rgbaShort;
  rgbaShort.width = 2;
  rgbaShort.height = 2;
  rgbaShort.buffer.assign(15, 0);
  const Case cases[] = {
      {"size mismatch",
       Bytes{1, 2, 3},
       indexedFrame(2, 1, {0, 0}),
       Status::GenericFailure,
       "Frame dimensions 2x1 do not match encoder dimensions 2x2"},
      {"buffer no longer fits",
       Bytes{1, 2, 3},
       rgbaShort,
       Status::InvalidArg,
       "Frame buffer holds 15 bytes but a 2x2 RGBA frame needs 16"},
      // The colour table is chosen before anything of the frame is written, so that a refused
      // frame leaves no graphic control extension behind to apply to the next image.
      {"no palette anywhere",
       std::nullopt,
       indexedFrame(2, 2, {0, 0, 0, 0}),
       Status::GenericFailure,
       "Failed to write a frame: the GIF format requires a color palette but none was given"},
      {"empty global palette",
       Bytes{},
       indexedFrame(2, 2, {0, 0, 0, 0}),
       Status::GenericFailure,
       "Failed to write a frame: the GIF format requires a color palette but none was given"},
      {"frame palette too long",
       Bytes{1, 2, 3},
       indexedFrame(2, 2, {0, 0, 0, 0}, Bytes(771, 1)),
       Status::GenericFailure,
       "Failed to write a frame: the image has too many colors"},
  };
  for (const Case& c : cases) {
    auto e = makeEncoder(2, 2, c.encoderPalette);
    const Bytes before = e->getBuffer();
    Outcome r = add(*e, c.frame);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().status, c.status) << c.name;
    EXPECT_EQ(r.error().reason, c.reason) << c.name;
    EXPECT_EQ(e->getBuffer(), before) << c.name;
    // The encoder stays usable: a good frame goes in after the refused one.
    EXPECT_TRUE(add(*e, indexedFrame(2, 2, {0, 1, 1, 0}, Bytes{9, 9, 9, 8, 8, 8})).ok()) << c.name;
  }
}

TEST(EncoderObject, GetBufferCopiesAndTheEncoderStaysOpen) {
  auto e = makeEncoder(2, 1, Bytes{0, 0, 0, 255, 255, 255});
  const Bytes empty = e->getBuffer();
  EXPECT_EQ(e->getBuffer(), empty);
  ASSERT_TRUE(add(*e, indexedFrame(2, 1, {0, 1})).ok());
  const Bytes one = e->getBuffer();
  EXPECT_EQ(e->getBuffer(), one);
  ASSERT_GT(one.size(), empty.size());
  EXPECT_TRUE(std::equal(empty.begin(), empty.end() - 1, one.begin())) << "the earlier result, minus its trailer";
  EXPECT_EQ(one.back(), 0x3B);
  // The same frame again appends the same blocks again.
  ASSERT_TRUE(add(*e, indexedFrame(2, 1, {0, 1})).ok());
  const Bytes two = e->getBuffer();
  const Bytes blocks(one.begin() + long(empty.size()) - 1, one.end() - 1);
  Bytes expected(one.begin(), one.end() - 1);
  expected.insert(expected.end(), blocks.begin(), blocks.end());
  expected.push_back(0x3B);
  EXPECT_EQ(two, expected);
}

// What a decoder makes of a stream: per frame its indices, local table and transparent index.
struct ReadFrame {
  Bytes indices;
  std::optional<Bytes> palette;
  std::optional<uint8_t> transparent;
  bool operator==(const ReadFrame&) const = default;
};

std::vector<ReadFrame> readWithOurReader(const Bytes& gif) {
  codec::DecodeSettings settings;
  Result<std::unique_ptr<codec::GifReader>> opened = codec::GifReader::open(gif, settings);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().reason);
  std::vector<ReadFrame> out;
  if (!opened.ok()) return out;
  for (;;) {
    codec::FrameRead r = opened.value()->readNextFrame();
    if (!codec::isFrame(r)) {
      EXPECT_TRUE(codec::isEnd(r)) << codec::reasonOf(r);
      break;
    }
    const codec::DecodedFrame& frame = *r.value();
    out.push_back({frame.buffer, frame.palette, frame.transparent});
  }
  return out;
}

#if GIFSMITH_HAVE_GIFLIB
std::vector<ReadFrame> readWithGiflib(const Bytes& gif) {
  struct Source {
    const Bytes* bytes;
    size_t pos;
  } source{&gif, 0};
  auto readFn = [](GifFileType* g, GifByteType* to, int n) -> int {
    auto* s = static_cast<Source*>(g->UserData);
    const size_t take = std::min(size_t(n), s->bytes->size() - s->pos);
    std::memcpy(to, s->bytes->data() + s->pos, take);
    s->pos += take;
    return int(take);
  };
  int error = 0;
  GifFileType* g = DGifOpen(&source, readFn, &error);
  std::vector<ReadFrame> out;
  if (!g) {
    ADD_FAILURE() << "giflib refused the stream: " << GifErrorString(error);
    return out;
  }
  EXPECT_EQ(DGifSlurp(g), GIF_OK) << GifErrorString(g->Error);
  for (int i = 0; i < g->ImageCount; ++i) {
    const SavedImage& s = g->SavedImages[i];
    ReadFrame f;
    f.indices.assign(s.RasterBits, s.RasterBits + size_t(s.ImageDesc.Width) * size_t(s.ImageDesc.Height));
    if (const ColorMapObject* m = s.ImageDesc.ColorMap) {
      f.palette.emplace();
      for (int c = 0; c < m->ColorCount; ++c)
        f.palette->insert(f.palette->end(), {m->Colors[c].Red, m->Colors[c].Green, m->Colors[c].Blue});
    }
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK && gcb.TransparentColor != NO_TRANSPARENT_COLOR)
      f.transparent = uint8_t(gcb.TransparentColor);
    out.push_back(std::move(f));
  }
  DGifCloseFile(g, &error);
  return out;
}
#endif

TEST(EncoderObject, FramesOfEveryFormatReadBackAsConverted) {
  auto e = makeEncoder(3, 2, Bytes{10, 10, 10, 20, 20, 20});
  Frame rgba;
  rgba.width = 3;
  rgba.height = 2;
  rgba.buffer = {5, 5, 5, 255, 1, 1, 1, 0, 5, 5, 5, 255, 9, 9, 9, 200, 1, 1, 1, 255, 5, 5, 5, 255};
  Frame rgb = rgba;
  rgb.format = PixelFormat::Rgb;
  rgb.buffer = {0, 0, 0, 7, 7, 7, 0, 0, 0, 7, 7, 7, 0, 0, 0, 3, 3, 3};
  rgb.transparent = 0;  // never written for RGB frames
  Frame indexedGlobal = indexedFrame(3, 2, {1, 0, 1, 0, 1, 1});
  indexedGlobal.transparent = 1;
  const Frame frames[] = {rgba, rgb, indexedGlobal};
  for (const Frame& f : frames) ASSERT_TRUE(add(*e, f).ok());
  e->setRepeat(-1);

  // Each table as written: padded with black to a power of two.
  const std::vector<ReadFrame> expected = {
      {{2, 0, 2, 3, 1, 2}, Bytes{1, 1, 1, 1, 1, 1, 5, 5, 5, 9, 9, 9}, 0},
      {{0, 2, 0, 2, 0, 1}, Bytes{0, 0, 0, 3, 3, 3, 7, 7, 7, 0, 0, 0}, std::nullopt},
      {{1, 0, 1, 0, 1, 1}, std::nullopt, 1},
  };
  const Bytes gif = e->getBuffer();
  EXPECT_EQ(readWithOurReader(gif), expected);
#if GIFSMITH_HAVE_GIFLIB
  EXPECT_EQ(readWithGiflib(gif), expected);
#endif
}

}  // namespace
}  // namespace gifsmith
