// The DecodeOptions and Decoder records: settings and their copies, opening a stream, the frame
// by frame state (nextFrameInfo against readNextFrame, the end of the stream, the properties
// that describe the current frame), the memory limit and the colour output.
#include "core/objects/decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gif_test_support.h"

namespace gifsmith {
namespace {

using testing::Bytes;
using testing::GifBuilder;

// The view is built from the vector's pointer and length, so b must stay alive and keep its size
// while the view is in use.
ByteView view(const Bytes& b) { return ByteView{b.data(), b.size()}; }

// For streams that must open: a refusal is recorded as a failure with the decoder's reason, and
// null is returned. Cases that expect a refusal call Decoder::construct themselves.
std::unique_ptr<Decoder> open(const Bytes& gif, const DecodeOptions& options = DecodeOptions{}) {
  Result<std::unique_ptr<Decoder>> r = options.readInfo(view(gif));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().reason);
  return r.ok() ? std::move(r.value()) : nullptr;
}

// A 2-colour screen of w x h and these frames, each w x h; with or without the trailer.
Bytes stream(uint16_t w, uint16_t h, const std::vector<Bytes>& frames, bool trailer = true) {
  // The frame bytes are palette indices, w * h of them for each frame, and with two colours they
  // must be 0 or 1. Leaving out the trailer ends the data right after the last frame.
  GifBuilder b;
  b.screen(w, h, testing::testPalette(2));
  for (const Bytes& f : frames) b.frame(w, h, f);
  if (trailer) b.trailer();
  return b.bytes();
}

TEST(DecodeOptionsObject, DefaultsAndSetters) {
  DecodeOptions o;
  EXPECT_EQ(o.settings.memoryLimit, 50'000'000u);
  EXPECT_EQ(o.settings.colorOutput, codec::ColorOutput::IndexedPixels);
  // The flags are joined into one check, so any one of them being on by default fails it.
  EXPECT_FALSE(o.settings.checkFrameConsistency || o.settings.checkLzwEndCode || o.settings.allowUnknownBlocks ||
               o.settings.skipFrameDecoding);

  // Each call in order, and the limit it leaves.
  struct Step {
    int64_t limit;
    bool accepted;
    uint64_t stored;
  };
  // The steps share one object, so their order matters. Zero is refused and leaves the stored
  // limit alone: first 1000 stays, then after -1 has stored 0, that 0 stays. Every negative limit
  // here is stored as 0, including INT64_MIN, which has no positive counterpart in 64 bits.
  const Step steps[] = {
      {1000, true, 1000},
      {0, false, 1000},
      {-1, true, 0},
      {0, false, 0},
      {1, true, 1},
      {INT64_MIN, true, 0},
      {INT64_MAX, true, uint64_t(INT64_MAX)},
  };
  for (const Step& s : steps) {
    Outcome r = o.setMemoryLimit(s.limit);
    EXPECT_EQ(r.ok(), s.accepted) << s.limit;
    if (!r.ok()) {
      EXPECT_EQ(r.error().status, Status::InvalidArg);
      EXPECT_EQ(r.error().reason, "Limit must be a positive non-zero integer");
    }
    // Checked after refused calls too, since a refusal must not touch the limit.
    EXPECT_EQ(o.settings.memoryLimit, s.stored) << s.limit;
  }

  // Rgba goes first because IndexedPixels is the default; setting the default first would pass
  // even if the setter did nothing.
  o.setColorOutput(ColorOutput::Rgba);
  EXPECT_EQ(o.settings.colorOutput, codec::ColorOutput::Rgba);
  o.setColorOutput(ColorOutput::IndexedPixels);
  EXPECT_EQ(o.settings.colorOutput, codec::ColorOutput::IndexedPixels);
}

TEST(DecodeOptionsObject, EachDecoderKeepsItsOwnCopyOfSettingsAndInput) {
  Bytes gif = stream(2, 1, {{0, 1}});
  DecodeOptions o;
  // The same options object is changed between and after the two openings, so a decoder that kept
  // a reference to it would give the wrong format below.
  auto indexed = open(gif, o);
  o.setColorOutput(ColorOutput::Rgba);
  auto rgba = open(gif, o);
  o.setColorOutput(ColorOutput::IndexedPixels);
  // This comes before any frame is read, so a decoder still reading the caller's buffer would find
  // only zeros.
  std::fill(gif.begin(), gif.end(), 0);  // the caller's bytes may change or go at once

  Result<std::unique_ptr<Frame>> a = indexed->readNextFrame();
  Result<std::unique_ptr<Frame>> b = rgba->readNextFrame();
  // An ok result can still hold null, which marks the end of the stream, so both are checked
  // before the frame is used.
  ASSERT_TRUE(a.ok() && a.value() && b.ok() && b.value());
  EXPECT_EQ(a.value()->format, PixelFormat::Indexed);
  EXPECT_EQ(a.value()->buffer, (Bytes{0, 1}));
  EXPECT_EQ(b.value()->format, PixelFormat::Rgba);
  // Two pixels of four bytes each.
  EXPECT_EQ(b.value()->buffer.size(), 8u);
}

TEST(DecoderObject, OpeningRefusals) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string reason;  // empty: opens
  };
  // A screen without a palette and no frames, then the trailer: enough for a stream to open, so
  // only the signature decides the outcome.
  auto withSignature = [](const char* sig) {
    Bytes b = GifBuilder(sig).screen(1, 1, std::nullopt).trailer().bytes();
    return b;
  };
  const Case cases[] = {
      {"empty", {}, "Failed to create a GIF decoder: unexpected end of file"},
      {"GIF88a", withSignature("GIF88a"), "Failed to create a GIF decoder: malformed GIF header"},
      {"cut in the screen descriptor",
       Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0},
       "Failed to create a GIF decoder: unexpected end of file"},
      {"GIF87a", withSignature("GIF87a"), ""},
      {"GIF89a", withSignature("GIF89a"), ""},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<Decoder>> r = Decoder::construct(view(c.bytes), OptRef<DecodeOptions>{});
    // An empty reason means the stream must open, so one comparison covers both kinds of case.
    EXPECT_EQ(r.ok(), c.reason.empty()) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error().status, Status::GenericFailure) << c.name;
      EXPECT_EQ(r.error().reason, c.reason) << c.name;
    }
  }
}

TEST(DecoderObject, NextFrameInfoMovesPastAFrameForGood) {
  // The three frames hold different pixels, so the buffer read later shows which frame it came
  // from.
  auto d = open(stream(2, 2, {{1, 1, 1, 1}, {0, 1, 1, 0}, {1, 0, 0, 1}}));
  Result<std::unique_ptr<Frame>> info = d->nextFrameInfo();
  ASSERT_TRUE(info.ok() && info.value());
  EXPECT_TRUE(info.value()->buffer.empty());
  EXPECT_EQ(info.value()->width, 2);
  // The first frame's pixels were passed over by nextFrameInfo and cannot be read any more; this
  // read gives the second frame, not the first.
  Result<std::unique_ptr<Frame>> second = d->readNextFrame();
  ASSERT_TRUE(second.ok() && second.value());
  EXPECT_EQ(second.value()->buffer, (Bytes{0, 1, 1, 0}));
  Result<std::unique_ptr<Frame>> third = d->nextFrameInfo();
  ASSERT_TRUE(third.ok() && third.value());
  EXPECT_TRUE(third.value()->buffer.empty());
  // The end, and every call after it, by either method.
  for (int i = 0; i < 4; ++i) {
    // Even rounds ask for info and odd rounds for pixels, so each method is called at the end both
    // before and after the other. The end is an ok result holding null, not an error.
    Result<std::unique_ptr<Frame>> end = i % 2 ? d->readNextFrame() : d->nextFrameInfo();
    ASSERT_TRUE(end.ok()) << i;
    EXPECT_FALSE(end.value()) << i;
  }
}

TEST(DecoderObject, LineLengthAndBufferSizeDescribeTheLastFrameReached) {
  for (ColorOutput output : {ColorOutput::Rgba, ColorOutput::IndexedPixels}) {
    DecodeOptions o;
    o.setColorOutput(output);
    // Bytes per pixel: four for RGBA, one for an index.
    const uint32_t bpp = output == ColorOutput::Rgba ? 4 : 1;
    const Bytes gif = GifBuilder()
                          .screen(10, 20, testing::testPalette(2))
                          .frame(10, 20, Bytes(200, 1))
                          .frame(3, 1, Bytes(3, 0))
                          .trailer()
                          .bytes();
    auto d = open(gif, o);
    // Before any frame is reached both sizes are 0, although the screen size is already known.
    EXPECT_EQ(d->getLineLength(), 0u);
    EXPECT_EQ(d->getBufferSize(), 0u);
    Result<std::unique_ptr<Frame>> first = d->nextFrameInfo();
    ASSERT_TRUE(first.ok() && first.value());
    // nextFrameInfo is enough to set the sizes, though it returns no pixels: a 10 x 20 frame gives
    // lines of 40 bytes and a buffer of 800 in RGBA, or 10 and 200 in indices.
    EXPECT_EQ(d->getLineLength(), 10 * bpp);
    EXPECT_EQ(d->getBufferSize(), 200 * bpp);
    Result<std::unique_ptr<Frame>> second = d->readNextFrame();
    ASSERT_TRUE(second.ok() && second.value());
    EXPECT_EQ(second.value()->buffer.size(), d->getBufferSize());
    // The second frame is 3 x 1 on a 10 x 20 screen, so this fails if the line length is taken
    // from the screen: 12 bytes in RGBA, 3 in indices.
    EXPECT_EQ(d->getLineLength(), 3 * bpp);
    ASSERT_TRUE(d->readNextFrame().ok());
    EXPECT_EQ(d->getLineLength(), 3 * bpp) << "the end keeps the last frame";
    EXPECT_EQ(d->getBufferSize(), 3 * bpp);
  }
}

TEST(DecoderObject, StreamWithoutTrailerFailsAfterItsFrames) {
  auto d = open(stream(1, 1, {{1}, {0}}, /*trailer=*/false));
  for (int i = 0; i < 2; ++i) {
    Result<std::unique_ptr<Frame>> f = d->readNextFrame();
    ASSERT_TRUE(f.ok() && f.value()) << i;
  }
  // The missing trailer shows only when a third frame is asked for. Unlike the normal end, this is
  // an error and not an ok result holding null.
  Result<std::unique_ptr<Frame>> end = d->readNextFrame();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().status, Status::GenericFailure);
  EXPECT_EQ(end.error().reason, "Failed to get next frame info: unexpected end of file");
}

TEST(DecoderObject, MemoryLimitBoundsThePixelsOfOneFrame) {
  struct Case {
    ColorOutput output;
    int64_t limit;
    bool fits;
  };
  // A 10 x 10 frame: 100 bytes of indices, 400 of RGBA.
  const Case cases[] = {
      {ColorOutput::IndexedPixels, 100, true},
      {ColorOutput::IndexedPixels, 99, false},
      {ColorOutput::Rgba, 400, true},
      {ColorOutput::Rgba, 399, false},
      {ColorOutput::Rgba, -1, true},
  };
  const Bytes gif = stream(10, 10, {Bytes(100, 1)});
  for (const Case& c : cases) {
    DecodeOptions o;
    o.setColorOutput(c.output);
    // The limit is inclusive: 400 bytes fit in 400 but not in 399. A limit of -1 is stored as 0,
    // which lets the frame through as no limit.
    ASSERT_TRUE(o.setMemoryLimit(c.limit).ok());
    // Without pixels, nothing is allocated and the limit does not apply.
    auto info = open(gif, o);
    Result<std::unique_ptr<Frame>> i = info->nextFrameInfo();
    EXPECT_TRUE(i.ok() && i.value()) << c.limit;

    // A second decoder is needed because nextFrameInfo has already moved the first one past the
    // only frame.
    auto d = open(gif, o);
    Result<std::unique_ptr<Frame>> f = d->readNextFrame();
    EXPECT_EQ(f.ok(), c.fits) << c.limit;
    if (!f.ok()) {
      EXPECT_EQ(f.error().reason, "Failed to get next frame info: image is too large");
    }
  }
}

TEST(DecoderObject, RgbaOutputResolvesIndicesThroughThePaletteInUse) {
  const Bytes global = {10, 20, 30, 40, 50, 60};  // two colours; indices 2 and 3 lie beyond
  // Four colours, so the indices 2 and 3 that the global palette lacks do resolve in the second
  // frame.
  const Bytes local = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
  testing::ImageSpec withLocal;
  withLocal.width = 4;
  withLocal.height = 1;
  withLocal.localPalette = local;
  withLocal.lzw = testing::lzwEncode({0, 1, 2, 3}, 8);
  const Bytes gif = GifBuilder()
                        .screen(4, 1, global)
                        .gce(0, 0, 0)
                        .frame(4, 1, {0, 1, 2, 3})
                        .gce(0, 0, 3)
                        .image(withLocal)
                        .trailer()
                        .bytes();
  DecodeOptions o;
  o.setColorOutput(ColorOutput::Rgba);
  auto d = open(gif, o);
  Result<std::unique_ptr<Frame>> a = d->readNextFrame();
  ASSERT_TRUE(a.ok() && a.value());
  // Index 0 is transparent and keeps its colour with alpha 0; index 1 is opaque; indices 2 and 3
  // are outside the two-colour palette and become four zero bytes instead of failing the read.
  EXPECT_EQ(a.value()->buffer, (Bytes{10, 20, 30, 0, 40, 50, 60, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(a.value()->palette) << "the global palette is never copied into a frame";
  EXPECT_EQ(a.value()->transparent, std::optional<uint8_t>(0));
  Result<std::unique_ptr<Frame>> b = d->readNextFrame();
  ASSERT_TRUE(b.ok() && b.value());
  // The second frame's own control block makes index 3 transparent, so index 0 is opaque again and
  // 11, 12, 13 gets alpha 0.
  EXPECT_EQ(b.value()->buffer, (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 11, 12, 13, 0}));
  EXPECT_EQ(b.value()->palette, std::optional<Bytes>(local));
}

TEST(DecoderObject, PaletteIsTheCurrentFramesOrTheGlobalOne) {
  const Bytes local = {7, 7, 7, 8, 8, 8};
  testing::ImageSpec withLocal;
  withLocal.width = 1;
  withLocal.height = 1;
  withLocal.localPalette = local;
  withLocal.lzw = testing::lzwEncode({0}, 8);
  // No global table: the palette is missing until a frame brings one.
  const Bytes gif = GifBuilder().screen(1, 1, std::nullopt).image(withLocal).trailer().bytes();
  auto d = open(gif);
  EXPECT_FALSE(d->getGlobalPalette());
  Result<ByteView> before = d->getPalette();
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().reason, "Failed to get the palette: no color table available for current frame");
  // Reading the info alone makes the frame's local palette current; no pixels have to be decoded.
  ASSERT_TRUE(d->nextFrameInfo().ok());
  Result<ByteView> after = d->getPalette();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value().copy(), local);

  const Bytes global = testing::testPalette(4);
  auto g = open(GifBuilder().screen(1, 1, global).frame(1, 1, {0}).trailer().bytes());
  // No frame has been reached yet, so the global palette answers.
  Result<ByteView> p = g->getPalette();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value().copy(), global);
}

TEST(DecoderObject, LoopsAndBackgroundColour) {
  struct Case {
    std::optional<uint16_t> netscape;
    int32_t loops;
  };
  // No loop block gives 0, while a stored 0 gives -1. Counts above 32767 come back as signed
  // 16-bit values: 40000 - 65536 = -25536, and 65535 gives -1, the same as a stored 0.
  const Case cases[] = {{std::nullopt, 0}, {0, -1}, {3, 3}, {32767, 32767}, {40000, -25536}, {65535, -1}};
  for (const Case& c : cases) {
    GifBuilder b;
    b.screen(1, 1, testing::testPalette(2));
    if (c.netscape) b.netscapeLoop(*c.netscape);
    auto d = open(b.trailer().bytes());
    EXPECT_EQ(d->getLoops(), c.loops) << (c.netscape ? *c.netscape : -1);
  }
  struct Background {
    std::optional<Bytes> global;
    uint8_t index;
    std::optional<uint8_t> expected;
  };
  // With four colours, index 3 is the last valid one and 4 gives no value. Without a global
  // palette there is no range to check against, and 4 is returned as it is.
  const Background backgrounds[] = {
      {testing::testPalette(4), 3, 3}, {testing::testPalette(4), 4, std::nullopt}, {std::nullopt, 4, 4}};
  for (const Background& c : backgrounds) {
    auto d = open(GifBuilder().screen(1, 1, c.global, c.index).trailer().bytes());
    EXPECT_EQ(d->getBgColor(), c.expected) << int(c.index);
  }
}

}  // namespace
}  // namespace gifsmith
