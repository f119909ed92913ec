// Whole streams from the writer read back by giflib and by the test's own block walker and LZW
// decoder: every index, every control extension field, placement and colour table must return.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/codec/gif_writer.h"
#include "writer_test_support.h"

#ifdef GIFSMITH_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace gifsmith::codec {
namespace {

using writer_test::Bytes;

// One test stream as data: writeAnimation turns it into bytes, and the tests compare what a reader
// returns with these same fields. The label in what is added to most failure messages.
struct Animation {
  std::string what;
  uint16_t width, height;
  Bytes global;
  // Zero means no loop extension is expected. A negative value expects a stored count of 0, and a
  // positive value expects that count itself.
  int16_t repeat;
  std::vector<IndexedFrame> frames;
};

// The caller must pass w * h indices; nothing here checks it. Fields not set here keep their
// IndexedFrame defaults, and delay is 1 so that a lost delay does not read back as 0.
IndexedFrame frameOf(uint16_t w, uint16_t h, Bytes indices) {
  IndexedFrame f;
  f.width = w;
  f.height = h;
  f.indices = std::move(indices);
  f.delay = 1;
  return f;
}

// Grey levels are i * 255 / colours, so 5 colours give 0, 51, 102, 153, 204 and the top level
// stays below 255. With 256 colours, entries 0 and 1 are both black, so the tests have to compare
// indices rather than resolved colours.
Bytes greyPalette(size_t colours) {
  Bytes p;
  for (size_t i = 0; i < colours; ++i)
    for (int k = 0; k < 3; ++k) p.push_back(static_cast<uint8_t>(i * 255 / (colours ? colours : 1)));
  return p;
}

// Builds the whole list afresh on each call. The frames cover both size extremes and the kinds of
// index data that drive the LZW table differently.
std::vector<Animation> animations() {
  using namespace writer_test;
  std::vector<Animation> a;
  a.push_back({"1x1", 1, 1, greyPalette(2), 0, {frameOf(1, 1, {1})}});
  // Three of the four frames reach past the 13x7 screen, such as the 31x1 one, yet the screen size
  // must read back unchanged. The 5-colour palette must be padded to 8 entries.
  a.push_back({"odd sizes",
               13,
               7,
               greyPalette(5),
               0,
               {frameOf(13, 7, noiseImage(91, 5, 1)),
                frameOf(7, 13, noiseImage(91, 5, 2)),
                frameOf(1, 29, noiseImage(29, 5, 3)),
                frameOf(31, 1, noiseImage(31, 5, 4))}});
  // The 2x1 frame with pixels sits between empty ones, which shows that a reader is still in step
  // with the stream after an image that carries no indices.
  a.push_back({"0x0 and empty rows",
               0,
               0,
               greyPalette(4),
               0,
               {frameOf(0, 0, {}), frameOf(0, 5, {}), frameOf(2, 1, {3, 1}), frameOf(5, 0, {})}});
  {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    a.push_back({"all 256 indices", 16, 16, greyPalette(256), -1, {frameOf(16, 16, all)}});
  }
  // A frame holds 307,200 indices, while a GIF code table has room for 4096 entries, so the noise
  // fills the table again and again. The three frames vary the second argument: 256, 2 and 16.
  a.push_back({"large noise, many table resets",
               640,
               480,
               greyPalette(256),
               3,
               {frameOf(640, 480, noiseImage(640 * 480, 256, 5)),
                frameOf(640, 480, noiseImage(640 * 480, 2, 6)),
                frameOf(640, 480, noiseImage(640 * 480, 16, 7))}});
  // The all-zero frame is the extreme for long matches. A greedy LZW coder emits runs of 1, 2, 3
  // and so on; 774 of them cover 299,925 indices, and one more code covers the remaining 75.
  a.push_back({"low entropy runs",
               1000,
               300,
               greyPalette(16),
               0,
               {frameOf(1000, 300, runsImage(300000, 16, 8)),
                frameOf(1000, 300, runsImage(300000, 2, 9)),
                frameOf(1000, 300, Bytes(300000, 0))}});
  a.push_back({"smooth photo-like",
               512,
               384,
               greyPalette(256),
               0,
               {frameOf(512, 384, smoothImage(512, 384, 256, 10)), frameOf(512, 384, smoothImage(512, 384, 64, 11))}});
  {
    // Timing, disposal, transparency, user input, placement and local tables per frame.
    Animation anim{"mixed frames", 40, 30, greyPalette(3), -1, {}};
    // No palette is set here, so the reader must report no local table for this frame. A delay of
    // 0 must still come with a control extension.
    IndexedFrame f1 = frameOf(40, 30, noiseImage(1200, 3, 12));
    f1.delay = 0;
    f1.dispose = Disposal::Any;
    IndexedFrame f2 = frameOf(40, 30, noiseImage(1200, 8, 13));
    f2.delay = 250;
    f2.dispose = Disposal::Background;
    // Index 7 is the last entry of this frame's own 8-colour palette; the global palette has 3
    // colours.
    f2.transparent = 7;
    f2.palette = greyPalette(8);
    IndexedFrame f3 = frameOf(40, 30, smoothImage(40, 30, 100, 14));
    // The largest value the 16-bit delay field holds, so both of its bytes are exercised.
    f3.delay = 65535;
    f3.dispose = Disposal::Previous;
    f3.needsUserInput = true;
    // Transparent index 0 differs from no transparency: the index byte is 0 in both cases, and the
    // flag bit alone tells them apart.
    f3.transparent = 0;
    f3.palette = greyPalette(100);
    // The offset pushes a 40x30 frame past the edge of the 40x30 screen, to 45x39. Position and
    // size must come back unclipped.
    f3.left = 5;
    f3.top = 9;
    IndexedFrame f4 = frameOf(40, 30, noiseImage(1200, 2, 15));
    f4.delay = 7;
    // Five bytes hold one whole colour, so the expected table is 255, 0, 0 followed by a black
    // padding entry. The stray 0 and 255 are dropped, and the transparent index 1 names the
    // padding entry.
    f4.palette = Bytes{255, 0, 0, 0, 255};  // one whole colour and two stray bytes
    f4.transparent = 1;
    anim.frames = {f1, f2, f3, f4};
    a.push_back(std::move(anim));
  }
  return a;
}

// Call order follows the stream layout: header and global table, loop extension, frames, then the
// trailer byte added by hand. A single GifWriter handles all frames, so state left over from one
// frame would show up in the next.
Bytes writeAnimation(const Animation& a) {
  GifWriter w;
  Bytes out;
  EXPECT_TRUE(w.start(out, a.width, a.height, a.global).ok());
  GifWriter::writeLooping(out, a.repeat);
  for (const IndexedFrame& f : a.frames) EXPECT_TRUE(w.writeFrame(out, f).ok()) << a.what;
  out.push_back(0x3B);
  return out;
}

// The colour table a writer should produce from a palette.
Bytes expectedTable(const Bytes& palette) {
  // Integer division drops an incomplete last colour. The table then doubles from 2, the smallest
  // size GIF can express, so 3 colours give 4 entries, 100 give 128, and an empty palette gives
  // two black ones. There is no cap at 256; callers must stay within it.
  const size_t colours = palette.size() / 3;
  size_t entries = 2;
  while (entries < colours) entries *= 2;
  Bytes t(palette.begin(), palette.begin() + colours * 3);
  t.resize(entries * 3, 0);
  return t;
}

TEST(GifWriterRoundTrip, ReferenceDecoderReadsEverythingBack) {
  for (const Animation& a : animations()) {
    const auto p = writer_test::parseGif(writeAnimation(a));
    // A fatal failure here ends the test, so later animations are not tried. Without a parsed
    // stream the field checks below would mean nothing.
    ASSERT_EQ(p.error, "") << a.what;
    ASSERT_TRUE(p.trailer) << a.what;
    EXPECT_EQ(p.width, a.width);
    EXPECT_EQ(p.height, a.height);
    EXPECT_EQ(p.globalTable, expectedTable(a.global)) << a.what;
    if (a.repeat == 0) {
      EXPECT_TRUE(p.loopCounts.empty());
    } else {
      // Comparing the whole vector also catches a loop extension written twice.
      EXPECT_EQ(p.loopCounts, std::vector<uint16_t>{static_cast<uint16_t>(a.repeat < 0 ? 0 : a.repeat)});
    }
    // Must be fatal, since the loop below indexes p.images by the frame numbers of the input.
    ASSERT_EQ(p.images.size(), a.frames.size()) << a.what;
    for (size_t i = 0; i < a.frames.size(); ++i) {
      const IndexedFrame& f = a.frames[i];
      const writer_test::ParsedImage& img = p.images[i];
      const std::string where = a.what + " frame " + std::to_string(i);
      EXPECT_TRUE(img.hasGce) << where;
      // Disposal sits in bits 2 to 4, user input in bit 1 and transparency in bit 0. The frame
      // that sets both flags therefore has 3 in its low two bits.
      EXPECT_EQ(img.gcePacked,
                (static_cast<int>(f.dispose) << 2) | (f.needsUserInput ? 2 : 0) | (f.transparent ? 1 : 0))
          << where;
      EXPECT_EQ(img.delay, f.delay) << where;
      EXPECT_EQ(img.transparentIndex, f.transparent.value_or(0)) << where;
      EXPECT_EQ(img.left, f.left) << where;
      EXPECT_EQ(img.top, f.top) << where;
      EXPECT_EQ(img.width, f.width) << where;
      EXPECT_EQ(img.height, f.height) << where;
      EXPECT_EQ(img.localTable, f.palette ? expectedTable(*f.palette) : Bytes{}) << where;
      // The expected code size comes from the indices in the frame, not from the size of its
      // palette.
      EXPECT_EQ(img.minCodeSize, writer_test::minCodeSizeOf(f.indices)) << where;
      // Decodes with the code size read from the stream, so the stream has to be consistent in
      // itself.
      const auto d = writer_test::lzwDecode(img.lzw, img.minCodeSize);
      EXPECT_EQ(d.error, "") << where;
      EXPECT_TRUE(d.indices == f.indices) << where;
    }
  }
}

#ifdef GIFSMITH_HAVE_GIFLIB

// What giflib reports about a stream, gathered either by DGifSlurp or record by record.
struct GiflibImage {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  std::optional<Bytes> colorMap;
  Bytes indices;
  bool hasGcb = false;
  // Meaningful only when hasGcb is true.
  GraphicsControlBlock gcb{};
};

// An empty error means the read succeeded. After a failure the other fields may be unset or hold
// just the images read so far.
struct GiflibGif {
  std::string error;
  int width = 0, height = 0;
  std::optional<Bytes> colorMap;
  int loops = -1;  // NETSCAPE2.0 loop count, -1 when absent
  std::vector<GiflibImage> images;
};

// Borrows the bytes. Both the reader and the bytes must outlive the GifFileType, which keeps a
// pointer to the reader in UserData.
struct MemoryReader {
  const Bytes* data;
  size_t at = 0;
};

// Near the end it returns fewer bytes than asked, then 0, which giflib treats as a read failure.
// Since at never passes the size, the unsigned subtraction cannot wrap.
int readFromMemory(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(len), r->data->size() - r->at);
  std::memcpy(buf, r->data->data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

// Keeps an absent map (nullopt) distinct from a present one, and copies the colours so that they
// remain usable after DGifCloseFile frees the map.
std::optional<Bytes> colorMapBytes(const ColorMapObject* map) {
  if (!map) return std::nullopt;
  Bytes b;
  for (int c = 0; c < map->ColorCount; ++c) {
    b.push_back(map->Colors[c].Red);
    b.push_back(map->Colors[c].Green);
    b.push_back(map->Colors[c].Blue);
  }
  return b;
}

// Leaves indices and the control block for the caller to fill, because the two readers obtain them
// differently.
GiflibImage imageFrom(const GifImageDesc& d) {
  GiflibImage img;
  img.left = d.Left;
  img.top = d.Top;
  img.width = d.Width;
  img.height = d.Height;
  img.interlace = d.Interlace;
  img.colorMap = colorMapBytes(d.ColorMap);
  return img;
}

// GifErrorString returns null for codes it does not know, so the number is always included.
std::string giflibError(int code) {
  const char* text = GifErrorString(code);
  return "giflib error " + std::to_string(code) + (text ? std::string(": ") + text : "");
}

// Reads a NETSCAPE2.0 loop count from an application extension and its first sub-block.
bool isNetscape(const GifByteType* ext) { return ext && ext[0] == 11 && std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0; }

// DGifSlurp: the whole file at once. giflib 5.2 refuses images without pixels here.
GiflibGif giflibSlurp(const Bytes& bytes) {
  GiflibGif out;
  MemoryReader reader{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
  if (!gif) {
    out.error = giflibError(error);
    return out;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    out.error = giflibError(gif->Error);
  } else {
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    out.colorMap = colorMapBytes(gif->SColorMap);
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& saved = gif->SavedImages[i];
      GiflibImage img = imageFrom(saved.ImageDesc);
      // Copies the pixels out, because DGifCloseFile frees RasterBits.
      img.indices.assign(saved.RasterBits, saved.RasterBits + size_t(img.width) * img.height);
      img.hasGcb = DGifSavedExtensionToGCB(gif, i, &img.gcb) == GIF_OK;
      // giflib attaches extensions to the image that follows them. The identifier and the loop
      // count are separate neighbouring blocks, hence the walk over pairs and the k + 1 bound.
      for (int k = 0; k + 1 < saved.ExtensionBlockCount; ++k) {
        const ExtensionBlock& b = saved.ExtensionBlocks[k];
        const ExtensionBlock& sub = saved.ExtensionBlocks[k + 1];
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
            std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && sub.ByteCount == 3 && sub.Bytes[0] == 1)
          out.loops = sub.Bytes[1] | (sub.Bytes[2] << 8);
      }
      out.images.push_back(std::move(img));
    }
  }
  // Reached after a failed slurp as well. The message was taken from gif->Error beforehand, since
  // closing frees gif.
  DGifCloseFile(gif, &error);
  return out;
}

// Record by record with DGifGetLine, which also copes with images of no pixels.
GiflibGif giflibRecords(const Bytes& bytes) {
  GiflibGif out;
  MemoryReader reader{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
  if (!gif) {
    out.error = giflibError(error);
    return out;
  }
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  out.colorMap = colorMapBytes(gif->SColorMap);
  // A control extension precedes its image, so it is held here until the next image descriptor
  // takes it. Clearing havePending there keeps it from being applied to a second image.
  GraphicsControlBlock pendingGcb{};
  bool havePending = false;
  GifRecordType type;
  // Must run before DGifCloseFile, as it reads gif->Error.
  auto fail = [&] { out.error = giflibError(gif->Error); };
  for (;;) {
    if (DGifGetRecordType(gif, &type) != GIF_OK) {
      fail();
      break;
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) {
        fail();
        break;
      }
      // ext[0] is the block length and the payload starts at ext + 1; the conversion fails if the
      // length is not 4.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
        havePending = DGifExtensionToGCB(ext[0], ext + 1, &pendingGcb) == GIF_OK;
      }
      const bool netscape = code == APPLICATION_EXT_FUNC_CODE && isNetscape(ext);
      bool ok = true;
      // Reads up to the null block that ends the extension, even when it is of no interest, so
      // that the next record starts at the right byte. A break in here leaves just the inner loop,
      // so ok carries the failure out.
      for (bool firstSub = true;; firstSub = false) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) {
          ok = false;
          break;
        }
        if (!ext) break;
        // The sub-block is length 3, id 1, then the count low byte first: bytes 3, 1, 3, 0 give a
        // loop count of 3.
        if (netscape && firstSub && ext[0] == 3 && ext[1] == 1) out.loops = ext[2] | (ext[3] << 8);
      }
      if (!ok) {
        fail();
        break;
      }
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) {
        fail();
        break;
      }
      GiflibImage img = imageFrom(gif->Image);
      img.hasGcb = havePending;
      img.gcb = pendingGcb;
      havePending = false;
      bool ok = true;
      if (img.width > 0 && img.height > 0) {
        img.indices.resize(size_t(img.width) * img.height);
        for (int y = 0; y < img.height && ok; ++y)
          ok = DGifGetLine(gif, img.indices.data() + size_t(y) * img.width, img.width) == GIF_OK;
      } else {
        // Nothing to decode: step over the data sub-blocks.
        int codeSize = 0;
        GifByteType* block = nullptr;
        // DGifGetCode hands over the first data block and DGifGetCodeNext the following ones; a
        // null block marks the terminator. Stopping earlier would leave image data to be read as
        // the next record.
        ok = DGifGetCode(gif, &codeSize, &block) == GIF_OK;
        while (ok && block) ok = DGifGetCodeNext(gif, &block) == GIF_OK;
      }
      if (!ok) {
        fail();
        break;
      }
      out.images.push_back(std::move(img));
    }
  }
  DGifCloseFile(gif, &error);
  return out;
}

// The fatal assertions return from this helper alone, so a caller's loop goes on to the next
// animation.
void expectGiflibSees(const GiflibGif& g, const Animation& a, const char* reader) {
  const std::string what = a.what + " (" + reader + ")";
  ASSERT_EQ(g.error, "") << what;
  EXPECT_EQ(g.width, a.width) << what;
  EXPECT_EQ(g.height, a.height) << what;
  EXPECT_EQ(g.colorMap, std::optional<Bytes>(expectedTable(a.global))) << what;
  // Repeat values 0, -1 and 3 must read back as -1 (no extension), 0 and 3.
  EXPECT_EQ(g.loops, a.repeat == 0 ? -1 : (a.repeat < 0 ? 0 : a.repeat)) << what;
  ASSERT_EQ(g.images.size(), a.frames.size()) << what;
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const IndexedFrame& f = a.frames[i];
    const GiflibImage& img = g.images[i];
    const std::string where = what + " frame " + std::to_string(i);
    EXPECT_EQ(img.left, f.left) << where;
    EXPECT_EQ(img.top, f.top) << where;
    EXPECT_EQ(img.width, f.width) << where;
    EXPECT_EQ(img.height, f.height) << where;
    EXPECT_FALSE(img.interlace) << where;
    EXPECT_EQ(img.colorMap, f.palette ? std::optional<Bytes>(expectedTable(*f.palette)) : std::nullopt) << where;
    EXPECT_TRUE(img.indices == f.indices) << where;
    ASSERT_TRUE(img.hasGcb) << where;
    EXPECT_EQ(img.gcb.DisposalMode, static_cast<int>(f.dispose)) << where;
    EXPECT_EQ(img.gcb.UserInputFlag, f.needsUserInput) << where;
    EXPECT_EQ(img.gcb.DelayTime, f.delay) << where;
    // giflib reports a missing transparent colour as a value of its own, so index 0 and no
    // transparency cannot be confused here.
    EXPECT_EQ(img.gcb.TransparentColor, f.transparent ? int{*f.transparent} : NO_TRANSPARENT_COLOR) << where;
  }
}

// One empty frame rules out the whole animation, so its frames with pixels are covered by the
// record reader instead.
bool hasEmptyFrame(const Animation& a) {
  for (const IndexedFrame& f : a.frames)
    if (f.indices.empty()) return true;
  return false;
}

TEST(GifWriterRoundTrip, GiflibSlurpReadsEverythingBack) {
  for (const Animation& a : animations()) {
    if (hasEmptyFrame(a)) continue;  // DGifSlurp refuses images without pixels
    expectGiflibSees(giflibSlurp(writeAnimation(a)), a, "DGifSlurp");
  }
}

TEST(GifWriterRoundTrip, GiflibRecordsReadEverythingBack) {
  for (const Animation& a : animations()) expectGiflibSees(giflibRecords(writeAnimation(a)), a, "records");
}

// Real photographs and animation frames from the corpus, compressed here and read by giflib.
TEST(GifWriterRoundTrip, GiflibReadsCorpusIndexImages) {
  struct Source {
    const char* file;
    uint16_t width, height;
  };
  const Source sources[] = {{"bricks-dither.indexes", 160, 120},
                            {"bricks-nodither.indexes", 160, 120},
                            {"bricks-gray.indexes", 160, 120},
                            {"muybridge-frame-000.indexes", 30, 20},
                            {"muybridge-frame-007.indexes", 30, 20}};
  // Missing files are passed over one by one; the test counts as skipped only when none was found.
  int checked = 0;
  for (const Source& s : sources) {
    const auto indices = writer_test::readFile(writer_test::corpusDir() + "/wuffs/" + s.file);
    if (!indices) continue;
    // The files hold one byte per pixel, so a 160x120 image must be exactly 19,200 bytes.
    ASSERT_EQ(indices->size(), size_t{s.width} * s.height) << s.file;
    // A 256-entry palette makes any byte value in the file a valid index.
    Animation a{s.file, s.width, s.height, greyPalette(256), 0, {frameOf(s.width, s.height, *indices)}};
    expectGiflibSees(giflibSlurp(writeAnimation(a)), a, "DGifSlurp");
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "corpus not found (set GIFSMITH_CORPUS)";
}

#endif  // GIFSMITH_HAVE_GIFLIB

}  // namespace
}  // namespace gifsmith::codec
