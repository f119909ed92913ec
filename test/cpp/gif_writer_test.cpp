// The GIF writer's blocks byte for byte, and its refusals.
#include "core/codec/gif_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/common/messages.h"
#include "writer_test_support.h"

namespace gifsmith::codec {
namespace {

using writer_test::Bytes;

// The text of a refusal (every refusal of the writer is a GenericFailure); empty for success.
std::string refusalOf(const Outcome& o) {
  // An empty result also makes a test that expects a refusal fail when the call succeeds, since no
  // expected text is empty.
  if (o.ok()) return "";
  // This has to be EXPECT, because gtest's ASSERT macros return without a value and so work only
  // in void functions. The reason is returned even after a status mismatch.
  EXPECT_EQ(o.error().status, Status::GenericFailure);
  return o.error().reason;
}

// Joins the parts in order, so an expected stream can be spelled out block by block. An empty part
// adds nothing, which is how an absent colour table or loop block is expressed.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Six bytes. With the seven-byte screen descriptor behind them, the global colour table starts at
// offset 13.
const Bytes kSignature = {'G', 'I', 'F', '8', '9', 'a'};

// The length is 6 signature + 7 descriptor + 6 table + 1 trailer. A table of two black entries is
// written even without a palette, yet hasGlobalPalette() stays false because those entries are
// only filler.
TEST(GifWriterStart, OneByOneWithoutPaletteIsTwentyBytesWithTrailer) {
  GifWriter w;
  Bytes out;
  ASSERT_TRUE(w.start(out, 1, 1, {}).ok());
  // start() does not end the stream, so the test adds the trailer itself.
  out.push_back(0x3B);
  EXPECT_EQ(out, concat({kSignature, {0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00}, {0, 0, 0, 0, 0, 0}, {0x3B}}));
  EXPECT_FALSE(w.hasGlobalPalette());
}

TEST(GifWriterStart, ScreenSizeIsLittleEndian) {
  GifWriter w;
  Bytes out;
  ASSERT_TRUE(w.start(out, 0x1234, 0xFFFF, {}).ok());
  EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 10), (Bytes{0x34, 0x12, 0xFF, 0xFF}));
}

// Packed fields, table length, colours copied and black filler, by palette length.
TEST(GifWriterStart, GlobalColourTableBySize) {
  // `entries` is the table length after rounding up to a power of two, at least 2. `hasGlobal`
  // needs one whole colour, that is three bytes.
  struct Case {
    size_t bytes;
    uint8_t packed;
    size_t entries;
    bool hasGlobal;
  };
  // The packed byte is 0x80 plus n in bits 4 to 6 and again in bits 0 to 2, for a table of 2^(n+1)
  // entries. For example, 15 bytes are 5 colours, which round up to 8 entries, so n = 2 and the
  // byte is 0x80 + 0x20 + 0x02 = 0xA2.
  const Case cases[] = {
      {0, 0x80, 2, false},
      {1, 0x80, 2, false},
      {2, 0x80, 2, false},
      {3, 0x80, 2, true},
      {4, 0x80, 2, true},
      {6, 0x80, 2, true},
      {7, 0x80, 2, true},
      {9, 0x91, 4, true},
      {12, 0x91, 4, true},
      {15, 0xA2, 8, true},
      {24, 0xA2, 8, true},
      {27, 0xB3, 16, true},
      {33 * 3, 0xD5, 64, true},
      {128 * 3, 0xE6, 128, true},
      {129 * 3, 0xF7, 256, true},
      {768, 0xF7, 256, true},
      {769, 0xF7, 256, true},
      {770, 0xF7, 256, true},
  };
  for (const Case& c : cases) {
    Bytes palette(c.bytes);
    // Neighbouring bytes differ, so a shifted or reordered copy would show.
    for (size_t i = 0; i < c.bytes; ++i) palette[i] = static_cast<uint8_t>(i * 7 + 1);
    GifWriter w;
    Bytes out;
    ASSERT_TRUE(w.start(out, 3, 2, palette).ok()) << c.bytes;
    EXPECT_EQ(w.hasGlobalPalette(), c.hasGlobal) << c.bytes;
    // Fatal on purpose: the reads and iterator ranges below rely on this size.
    ASSERT_EQ(out.size(), 13 + 3 * c.entries) << c.bytes;
    EXPECT_EQ(out[10], c.packed) << c.bytes;
    EXPECT_EQ(out[11], 0) << "background index";
    EXPECT_EQ(out[12], 0) << "aspect ratio";
    // Bytes of an incomplete last colour are dropped, not padded: of 4 bytes, 3 are copied and the
    // fourth gives way to black filler.
    const size_t whole = c.bytes / 3 * 3;
    EXPECT_EQ(Bytes(out.begin() + 13, out.begin() + 13 + whole), Bytes(palette.begin(), palette.begin() + whole))
        << c.bytes;
    EXPECT_EQ(Bytes(out.begin() + 13 + whole, out.end()), Bytes(3 * c.entries - whole, 0)) << c.bytes;
  }
}

TEST(GifWriterStart, NinePaletteBytesGiveThreeColoursAndOneBlack) {
  GifWriter w;
  Bytes out;
  const Bytes palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(w.start(out, 1, 1, palette).ok());
  EXPECT_EQ(out, concat({kSignature, {1, 0, 1, 0, 0x91, 0, 0}, palette, {0, 0, 0}}));
}

TEST(GifWriterStart, RefusesMoreThan770PaletteBytesAndWritesNothing) {
  // 771 is the first length holding a 257th colour; 770 / 3 still gives 256.
  for (size_t bytes : {771u, 772u, 1024u, 100000u}) {
    GifWriter w;
    // A byte already in the buffer shows that a refusal neither appends nor clears.
    Bytes out = {0xEE};
    EXPECT_EQ(refusalOf(w.start(out, 1, 1, Bytes(bytes, 9))), "the image has too many colors");
    EXPECT_EQ(out, Bytes{0xEE}) << bytes;
  }
}

TEST(GifWriterLooping, BlockBytesByCount) {
  // Extension introducer, application label, length 11 and the eleven identifier characters, then
  // a three-byte sub-block beginning with 1. The count and the terminator follow in each case.
  const Bytes head = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
  struct Case {
    int16_t repeat;
    Bytes expected;
  };
  // Zero writes no block, any negative count is written as 0, and a positive one goes out
  // unchanged in little-endian order: 300 = 0x012C becomes 2C 01.
  const Case cases[] = {
      {0, {}},
      {-1, concat({head, {0x00, 0x00, 0x00}})},
      {-32768, concat({head, {0x00, 0x00, 0x00}})},
      {1, concat({head, {0x01, 0x00, 0x00}})},
      {5, concat({head, {0x05, 0x00, 0x00}})},
      {300, concat({head, {0x2C, 0x01, 0x00}})},
      {32767, concat({head, {0xFF, 0x7F, 0x00}})},
  };
  for (const Case& c : cases) {
    Bytes out = {0x42};
    GifWriter::writeLooping(out, c.repeat);
    EXPECT_EQ(out, concat({{0x42}, c.expected})) << c.repeat;
  }
  // Each call appends a whole block; an earlier one is neither replaced nor detected.
  Bytes twice;
  GifWriter::writeLooping(twice, 2);
  GifWriter::writeLooping(twice, 2);
  EXPECT_EQ(twice, concat({head, {2, 0, 0}, head, {2, 0, 0}}));
}

TEST(GifWriterFrame, OnePixelOnThreeBytePaletteGivesTheFortyThreeByteStream) {
  GifWriter w;
  Bytes out;
  ASSERT_TRUE(w.start(out, 1, 1, Bytes{10, 20, 30}).ok());
  IndexedFrame f;
  f.width = f.height = 1;
  f.indices = {0};
  f.delay = 1;
  f.dispose = Disposal::Keep;
  ASSERT_TRUE(w.writeFrame(out, f).ok());
  out.push_back(0x3B);
  // In the image data, the 3-bit codes clear (4), index 0 and end (5) are packed from the low bit
  // up: 4 + (0 << 3) + (5 << 6) = 0x144, stored as 44 01.
  EXPECT_EQ(out,
            concat({kSignature,
                    {1, 0, 1, 0, 0x80, 0, 0},
                    {10, 20, 30, 0, 0, 0},
                    {0x21, 0xF9, 0x04, 0x04, 0x01, 0x00, 0x00, 0x00},
                    {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00},
                    {0x02, 0x02, 0x44, 0x01, 0x00},
                    {0x3B}}));
  EXPECT_EQ(out.size(), 43u);
}

// Graphic control extension and image descriptor fields, and the local colour table.
TEST(GifWriterFrame, ControlExtensionDescriptorAndLocalTable) {
  struct Case {
    const char* what;
    Disposal dispose;
    bool userInput;
    std::optional<uint8_t> transparent;
    uint16_t delay;
    uint16_t left, top;
    std::optional<Bytes> palette;
    uint8_t gcePacked;
    uint8_t descriptorPacked;
    size_t tableEntries;
  };
  // The control byte is disposal << 2, plus 2 for user input and 1 for transparency: Previous (3)
  // with both gives 0x0F. In the palette column {} means no palette, whereas Bytes{} is a palette
  // without colours, which still yields a local table of two black entries.
  const Case cases[] = {
      {"defaults, no palette", Disposal::Keep, false, {}, 1, 0, 0, {}, 0x04, 0x00, 0},
      {"any", Disposal::Any, false, {}, 0, 0, 0, {}, 0x00, 0x00, 0},
      {"background + transparent", Disposal::Background, false, 7, 500, 3, 4, {}, 0x09, 0x00, 0},
      {"previous + user input", Disposal::Previous, true, {}, 0xABCD, 0x102, 0x304, {}, 0x0E, 0x00, 0},
      {"all flags", Disposal::Previous, true, 255, 65535, 65535, 65535, {}, 0x0F, 0x00, 0},
      {"8-entry palette", Disposal::Keep, false, {}, 2, 0, 0, Bytes(24, 0x33), 0x04, 0x82, 8},
      {"2-byte palette gives two black entries", Disposal::Keep, false, {}, 2, 0, 0, Bytes{5, 6}, 0x04, 0x80, 2},
      {"5 colours", Disposal::Keep, false, 0, 2, 0, 0, Bytes(15, 0x44), 0x05, 0x82, 8},
      {"770-byte palette", Disposal::Keep, false, {}, 2, 0, 0, Bytes(770, 0x55), 0x04, 0x87, 256},
      {"empty palette", Disposal::Keep, false, {}, 2, 0, 0, Bytes{}, 0x04, 0x80, 2},
  };
  for (const Case& c : cases) {
    GifWriter w;
    Bytes out;
    // The one-colour global palette is what lets the cases without a frame palette pass.
    ASSERT_TRUE(w.start(out, 2, 3, Bytes{1, 2, 3}).ok());
    const size_t before = out.size();
    IndexedFrame f;
    f.width = 2;
    f.height = 3;
    f.indices = {0, 1, 1, 0, 1, 1};
    f.dispose = c.dispose;
    f.needsUserInput = c.userInput;
    f.transparent = c.transparent;
    f.delay = c.delay;
    f.left = c.left;
    f.top = c.top;
    f.palette = c.palette;
    ASSERT_TRUE(w.writeFrame(out, f).ok()) << c.what;
    const Bytes blocks(out.begin() + before, out.end());
    // The index byte is 0 both for no transparency and for transparent index 0; only the low flag
    // bit tells them apart, as in the "5 colours" case.
    const Bytes gce = {0x21,
                       0xF9,
                       0x04,
                       c.gcePacked,
                       static_cast<uint8_t>(c.delay & 0xFF),
                       static_cast<uint8_t>(c.delay >> 8),
                       c.transparent.value_or(0),
                       0x00};
    const Bytes descriptor = {0x2C,
                              static_cast<uint8_t>(c.left & 0xFF),
                              static_cast<uint8_t>(c.left >> 8),
                              static_cast<uint8_t>(c.top & 0xFF),
                              static_cast<uint8_t>(c.top >> 8),
                              2,
                              0,
                              3,
                              0,
                              c.descriptorPacked};
    Bytes table;
    if (c.palette) {
      const size_t whole = c.palette->size() / 3 * 3;
      table.assign(c.palette->begin(), c.palette->begin() + whole);
      table.resize(3 * c.tableEntries, 0);
    }
    // The highest index is 1, so the code size stays at its minimum of 2 even beside a 256-entry
    // table.
    Bytes data{2};
    const Bytes sub = writer_test::subBlocks(writer_test::literalLzw(f.indices, 2));
    data.insert(data.end(), sub.begin(), sub.end());
    EXPECT_EQ(blocks, concat({gce, descriptor, table, data})) << c.what;
  }
}

TEST(GifWriterFrame, MinimumCodeSizeComesFromTheIndicesNotThePalette) {
  struct Case {
    Bytes indices;
    uint8_t m;
  };
  // The largest index decides: 200 needs 8 bits and 5 needs 3, while all zeros still get the
  // minimum of 2.
  const Case cases[] = {{{0, 0, 0, 0}, 2}, {{0, 0, 200, 0}, 8}, {{5, 1, 2, 0}, 3}};
  for (const Case& c : cases) {
    GifWriter w;
    Bytes out;
    ASSERT_TRUE(w.start(out, 4, 1, {}).ok());
    IndexedFrame f;
    f.width = 4;
    f.height = 1;
    f.indices = c.indices;
    // A full 256-colour table, which would give 8 in every case if the palette decided.
    f.palette = Bytes(768, 1);
    const size_t before = out.size();
    ASSERT_TRUE(w.writeFrame(out, f).ok());
    // GCE 8, descriptor 10, table 768, then the code size byte.
    EXPECT_EQ(out[before + 8 + 10 + 768], c.m);
  }
}

// A refused frame leaves the stream exactly as it was, and the writer stays usable.
TEST(GifWriterFrame, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    Bytes global;
    std::optional<Bytes> framePalette;
    size_t indexCount;
    const char* error;
  };
  // A two-byte global palette counts as none, although start() accepts it and writes a black
  // table. The 2 x 2 frame needs exactly four indices, so 3 and 5 are both refused.
  const Case cases[] = {
      {"frame palette of 771 bytes", {1, 2, 3}, Bytes(771, 1), 4, "the image has too many colors"},
      {"frame palette of 771 bytes, no global", {}, Bytes(771, 1), 4, "the image has too many colors"},
      {"no palettes at all", {}, {}, 4, "the GIF format requires a color palette but none was given"},
      {"global palette without a whole colour",
       {1, 2},
       {},
       4,
       "the GIF format requires a color palette but none was given"},
      {"too few indices", {1, 2, 3}, {}, 3, messages::kIndicesSizeMismatch},
      {"too many indices", {1, 2, 3}, {}, 5, messages::kIndicesSizeMismatch},
  };
  for (const Case& c : cases) {
    GifWriter w;
    Bytes out;
    ASSERT_TRUE(w.start(out, 2, 2, c.global).ok());
    GifWriter::writeLooping(out, -1);
    const Bytes before = out;
    IndexedFrame f;
    f.width = f.height = 2;
    f.indices.assign(c.indexCount, 0);
    f.palette = c.framePalette;
    EXPECT_EQ(refusalOf(w.writeFrame(out, f)), c.error) << c.what;
    EXPECT_EQ(out, before) << c.what;

    // A good frame afterwards is written right behind the earlier blocks.
    IndexedFrame good;
    good.width = good.height = 2;
    good.indices = {0, 1, 1, 0};
    // The frame brings its own palette because some cases have no usable global one.
    good.palette = Bytes{9, 9, 9, 8, 8, 8};
    ASSERT_TRUE(w.writeFrame(out, good).ok()) << c.what;
    const auto parsed = writer_test::parseGif(concat({out, {0x3B}}));
    EXPECT_EQ(parsed.error, "") << c.what;
    ASSERT_EQ(parsed.images.size(), 1u) << c.what;
    // After the control extension (8), descriptor (10) and table (6), the last 3 bytes are the
    // code size, one sub-block length and the terminator. The trailer went only into the parsed
    // copy.
    EXPECT_EQ(out.size(), before.size() + 8 + 10 + 6 + parsed.images[0].lzw.size() + 3);
  }
}

TEST(GifWriterFrame, LocalPaletteWorksWithoutGlobalOne) {
  GifWriter w;
  Bytes out;
  ASSERT_TRUE(w.start(out, 1, 1, {}).ok());
  IndexedFrame f;
  f.width = f.height = 1;
  f.indices = {1};
  f.palette = Bytes{1, 1, 1, 2, 2, 2};
  EXPECT_TRUE(w.writeFrame(out, f).ok());
}

// No indices match 0 x 0 pixels, so the frame is accepted. Clear (4) and end (5) in 3 bits each
// pack into one byte, 4 + (5 << 3) = 0x2C.
TEST(GifWriterFrame, EmptyFrameHasCodeSizeTwoAndClearEnd) {
  GifWriter w;
  Bytes out;
  ASSERT_TRUE(w.start(out, 0, 0, Bytes{1, 2, 3}).ok());
  IndexedFrame f;  // 0 x 0
  ASSERT_TRUE(w.writeFrame(out, f).ok());
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x02, 0x01, 0x2C, 0x00}));
}

}  // namespace
}  // namespace gifsmith::codec
