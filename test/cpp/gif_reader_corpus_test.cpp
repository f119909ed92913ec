// Every GIF of the shared corpus read by our reader and by giflib (record by record, so that the
// frames giflib finishes before an error still count): wherever giflib completes a frame, ours
// must have the same geometry, interlace flag, local table size and indices. The files of
// libnsgif/afl are fuzzer output; besides the comparison, they are read under every setting
// combination to show that nothing crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "core/codec/gif_reader.h"
#include "core/codec/pixel_output.h"
#include "gif_test_support.h"

#ifdef GIFSMITH_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace gifsmith::codec {
namespace {

using testing::Bytes;
using testing::ImageSpec;

std::string corpusDir() {
  if (const char* env = std::getenv("GIFSMITH_CORPUS_DIR")) return env;
  for (std::string dir :
       {std::string(GIFSMITH_CORPUS_DIR), std::string(GIFSMITH_SOURCE_DIR) + "/../../shared/corpus"}) {
    if (std::filesystem::exists(dir + "/MANIFEST.md")) return dir;
  }
  return GIFSMITH_CORPUS_DIR;
}

std::vector<std::string> corpusGifs() {
  std::vector<std::string> files;
  const std::string root = corpusDir();
  if (!std::filesystem::exists(root)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".gif")
      files.push_back(std::filesystem::relative(e.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Frame {
  int left, top, width, height;
  bool interlaced;
  int localColours;  // -1 without a local table
  Bytes indices;     // display order
  Bytes rgba;        // the same pixels through the frame's palette and transparency
};

struct Outcome {
  std::vector<Frame> frames;
  std::string stop;  // "end" or why reading stopped
};

Outcome readOurs(const Bytes& gif) {
  Outcome o;
  DecodeSettings s;
  s.memoryLimit = 0;  // compare every frame, however large
  auto opened = GifReader::open(gif, s);
  if (!opened.ok()) {
    o.stop = "open: " + std::string(opened.error().reason);
    return o;
  }
  for (;;) {
    FrameRead f = opened.value()->readNextFrame();
    if (isEnd(f)) {
      o.stop = "end";
      break;
    }
    if (!f.ok()) {
      o.stop = std::string(reasonOf(f));
      break;
    }
    const DecodedFrame& d = (*f.value());
    o.frames.push_back(
        {d.left, d.top, d.width, d.height, false, d.palette ? int(d.palette->size() / 3) : -1, d.buffer, {}});
  }
  // The same frames as RGBA.
  DecodeSettings rgba = s;
  rgba.colorOutput = ColorOutput::Rgba;
  auto colour = readerOrNull(GifReader::open(gif, rgba));
  for (auto& fr : o.frames) {
    FrameRead f = colour->readNextFrame();
    if (!isFrame(f)) break;
    fr.rgba = std::move((*f.value()).buffer);
  }
  // Interlace flags as stored, from nextFrameInfo.
  auto info = readerOrNull(GifReader::open(gif, s));
  for (auto& fr : o.frames) {
    FrameRead f = info->nextFrameInfo();
    if (!isFrame(f)) break;
    fr.interlaced = (*f.value()).interlaced;
  }
  return o;
}

#ifdef GIFSMITH_HAVE_GIFLIB
struct MemoryInput {
  const Bytes* data;
  size_t pos = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* buf, int len) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t n = std::min<size_t>(size_t(len), in->data->size() - in->pos);
  std::memcpy(buf, in->data->data() + in->pos, n);
  in->pos += n;
  return int(n);
}

std::string giflibError(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "giflib error " + std::to_string(code);
}

Outcome readGiflib(const Bytes& bytes) {
  Outcome o;
  MemoryInput in{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&in, readFromMemory, &error);
  if (!gif) {
    o.stop = "giflib open: " + giflibError(error);
    return o;
  }
  int transparent = -1;  // from the last graphic control extension
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      o.stop = giflibError(gif->Error);
      break;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      o.stop = "end";
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        o.stop = giflibError(gif->Error);
        break;
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      bool ok = true;
      while (ext && (ok = DGifGetExtensionNext(gif, &ext) != GIF_ERROR)) {
      }
      if (!ok) {
        o.stop = giflibError(gif->Error);
        break;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
      o.stop = giflibError(gif->Error);
      break;
    }
    const GifImageDesc& d = gif->Image;
    Frame f{d.Left, d.Top, d.Width, d.Height, bool(d.Interlace), d.ColorMap ? d.ColorMap->ColorCount : -1, {}, {}};
    Bytes stream(size_t(d.Width) * d.Height);
    bool ok = true;
    for (int y = 0; y < d.Height && ok; ++y)
      ok = DGifGetLine(gif, stream.data() + size_t(y) * d.Width, d.Width) != GIF_ERROR;
    if (!ok) {
      o.stop = giflibError(gif->Error);
      break;
    }
    if (f.interlaced) {
      f.indices.resize(stream.size());
      forEachInterlacedRow(uint32_t(d.Height), [&](uint32_t from, uint32_t to) {
        std::memcpy(f.indices.data() + size_t(to) * d.Width, stream.data() + size_t(from) * d.Width, d.Width);
      });
    } else {
      f.indices = std::move(stream);
    }
    // Index i of a table of n colours: its colour, alpha 0 when transparent; beyond: 0,0,0,0.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    f.rgba.assign(f.indices.size() * 4, 0);
    for (size_t i = 0; map && i < f.indices.size(); ++i) {
      const int c = f.indices[i];
      if (c >= map->ColorCount) continue;
      f.rgba[4 * i] = map->Colors[c].Red;
      f.rgba[4 * i + 1] = map->Colors[c].Green;
      f.rgba[4 * i + 2] = map->Colors[c].Blue;
      f.rgba[4 * i + 3] = c == transparent ? 0 : 255;
    }
    transparent = -1;
    o.frames.push_back(std::move(f));
  }
  DGifCloseFile(gif, &error);
  return o;
}

int appendOutput(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// One frame written by giflib's encoder; rows in stream order (interlaced order if asked).
Bytes giflibEncode(int w, int h, int colours, const Bytes& streamRows, bool interlaced) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, appendOutput, &error);
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(colours, nullptr);
  for (int i = 0; i < colours; ++i) map->Colors[i] = GifColorType{uint8_t(i), uint8_t(3 * i), uint8_t(255 - i)};
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr);
  for (int y = 0; y < h; ++y) EGifPutLine(gif, const_cast<GifByteType*>(streamRows.data()) + size_t(y) * w, w);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(GifReaderCorpus, GeneratedStreamsAgreeWithGiflib) {
  testing::TestRng rng(31);
  size_t compared = 0;
  for (int round = 0; round < 300; ++round) {
    const int w = 1 + int(rng.below(round % 20 == 0 ? 900 : 120));
    const int h = 1 + int(rng.below(round % 20 == 0 ? 700 : 90));
    const int bits = 1 + int(rng.below(8));
    const int colours = 1 << bits;
    const bool interlaced = rng.below(4) == 0;
    Bytes rows(size_t(w) * h);
    uint8_t c = 0;
    const uint32_t runBias = rng.below(100);
    for (auto& p : rows) {
      if (rng.below(100) >= runBias) c = uint8_t(rng.below(colours));
      p = c;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Bytes> streams = {giflibEncode(w, h, colours, rows, interlaced)};
    // The test encoder, in the shapes giflib's never writes.
    testing::EncodeOptions options;
    options.leadingClear = rng.below(2);
    options.clearWhenFull = rng.below(2);
    ImageSpec spec;
    spec.width = uint16_t(w);
    spec.height = uint16_t(h);
    spec.interlaced = interlaced;
    // Two colours: size 1 (which giflib reads alike, though encoders write 2) or 2.
    spec.minCodeSize = bits == 1 ? 1 + int(rng.below(2)) : bits;
    spec.lzw = testing::lzwEncode(rows, spec.minCodeSize, options);
    spec.blockSize = 1 + rng.below(255);
    streams.push_back(testing::GifBuilder()
                          .screen(uint16_t(w), uint16_t(h), testing::testPalette(colours))
                          .image(spec)
                          .trailer()
                          .bytes());
    for (const Bytes& gif : streams) {
      const Outcome ours = readOurs(gif);
      const Outcome theirs = readGiflib(gif);
      ASSERT_EQ(theirs.frames.size(), 1u) << theirs.stop;
      ASSERT_EQ(ours.frames.size(), 1u) << ours.stop;
      EXPECT_EQ(ours.stop, "end");
      EXPECT_TRUE(ours.frames[0].indices == theirs.frames[0].indices);
      EXPECT_TRUE(ours.frames[0].rgba == theirs.frames[0].rgba);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 600u);
}

// Files where giflib completes frames that we refuse, with our reason and giflib's stop.
std::map<std::string, std::string> kExpectedFewerFrames() {
  return {
      // signature GIF\xF49a: giflib checks only "GIF"
      {"libnsgif/afl/afl-100.gif", "open: malformed GIF header (giflib: Wrong record type detected)"},
      // signature GIF\xF49a: giflib checks only "GIF"
      {"libnsgif/afl/afl-144.gif", "open: malformed GIF header (giflib: Wrong record type detected)"},
      // LZW minimum code size 0, which giflib accepts
      {"libnsgif/afl/afl-166.gif", "invalid minimal code size (giflib: Wrong record type detected)"},
      // LZW minimum code size 0, which giflib accepts
      {"libnsgif/afl/afl-168.gif", "invalid minimal code size (giflib: Wrong record type detected)"},
      // LZW minimum code size 0, which giflib accepts
      {"libnsgif/afl/afl-169.gif", "invalid minimal code size (giflib: Wrong record type detected)"},
      // LZW minimum code size 0, which giflib accepts
      {"libnsgif/afl/afl-177.gif", "invalid minimal code size (giflib: Image is defective, decoding aborted)"},
      // a frame with neither colour table, which giflib decodes
      {"libnsgif/afl/afl-190.gif", "no color table available for current frame (giflib: Wrong record type detected)"},
      // an unknown extension label, which giflib reads as any extension
      {"libnsgif/afl/afl-194.gif", "open: unknown block type encountered (giflib: Wrong record type detected)"},
      // LZW minimum code size 0, which giflib accepts
      {"libnsgif/afl/afl-201.gif", "invalid minimal code size (giflib: Image is defective, decoding aborted)"},
      // signature GIF\xF49a: giflib checks only "GIF"
      {"libnsgif/afl/afl-214.gif", "open: malformed GIF header (giflib: Wrong record type detected)"},
      // signature GIF\xF49a: giflib checks only "GIF"
      {"libnsgif/afl/afl-235.gif", "open: malformed GIF header (giflib: Wrong record type detected)"},
      // signature GIF\xF49a: giflib checks only "GIF"
      {"libnsgif/afl/afl-238.gif", "open: malformed GIF header (giflib: Wrong record type detected)"},
      // a frame with neither colour table, which giflib decodes
      {"pillow/no_palette.gif", "no color table available for current frame (giflib: end)"},
      // a frame with neither colour table, which giflib decodes
      {"wuffs/artificial-gif/empty-palette.gif", "no color table available for current frame (giflib: end)"},
  };
}

TEST(GifReaderCorpus, AgreesWithGiflibWhereverGiflibCompletesAFrame) {
  const std::vector<std::string> files = corpusGifs();
  ASSERT_GT(files.size(), 300u) << "corpus not found at " << corpusDir();
  size_t compared = 0;
  std::map<std::string, std::string> fewerFrames;  // file -> our reason
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const Bytes gif = testing::readFile(corpusDir() + "/" + name);
    const Outcome ours = readOurs(gif);
    const Outcome theirs = readGiflib(gif);
    const size_t both = std::min(ours.frames.size(), theirs.frames.size());
    for (size_t i = 0; i < both; ++i) {
      const Frame& a = ours.frames[i];
      const Frame& b = theirs.frames[i];
      EXPECT_EQ(std::tie(a.left, a.top, a.width, a.height, a.interlaced, a.localColours),
                std::tie(b.left, b.top, b.width, b.height, b.interlaced, b.localColours))
          << "frame " << i;
      EXPECT_TRUE(a.indices == b.indices) << "indices of frame " << i;
      EXPECT_TRUE(a.rgba == b.rgba) << "RGBA of frame " << i;
      ++compared;
    }
    if (ours.frames.size() < theirs.frames.size()) fewerFrames[name] = ours.stop + " (giflib: " + theirs.stop + ")";
  }
  // Streams where giflib finishes frames that we refuse, each for a reason of our own rules.
  const std::map<std::string, std::string> expectedFewer = kExpectedFewerFrames();
  for (const auto& [name, why] : fewerFrames) {
    auto it = expectedFewer.find(name);
    EXPECT_TRUE(it != expectedFewer.end()) << name << ": we stop with " << why;
    if (it != expectedFewer.end()) {
      EXPECT_EQ(why, it->second) << name;
    }
  }
  for (const auto& [name, why] : expectedFewer)
    EXPECT_TRUE(fewerFrames.count(name)) << name << " no longer stops early";
  RecordProperty("framesCompared", int(compared));
  std::printf("compared %zu frames of %zu files; %zu files where giflib reads further\n",
              compared,
              files.size(),
              fewerFrames.size());
}
#endif

// Outcomes that our rules fix for particular corpus files: how many frames come back, and how
// reading then stops.
TEST(GifReaderCorpus, KnownOutcomes) {
  struct Case {
    std::string file;
    std::function<void(DecodeSettings&)> settings;
    char method;  // R = readNextFrame, I = nextFrameInfo
    size_t frames;
    std::string stop;
  };
  const auto none = [](DecodeSettings&) {};
  const auto rgba = [](DecodeSettings& s) { s.colorOutput = ColorOutput::Rgba; };
  const auto consistency = [](DecodeSettings& s) { s.checkFrameConsistency = true; };
  const auto endCode = [](DecodeSettings& s) { s.checkLzwEndCode = true; };
  const std::vector<Case> cases = {
      {"giflib/pic/porsche.gif", none, 'R', 1, "end"},  // 631 bytes after the trailer unread
      // Neither colour table: refused before its bad LZW code is reached.
      {"libnsgif/data/lzwof.gif", none, 'R', 0, "no color table available for current frame"},
      {"libnsgif/data/lzwoob.gif", none, 'R', 0, "invalid minimal code size"},
      {"libnsgif/data/waves.gif", endCode, 'I', 10, "end"},
      {"pillow/decompression_bomb.gif", none, 'R', 0, "invalid minimal code size"},
      {"pillow/decompression_bomb_extents.gif", none, 'R', 2, "end"},
      {"pillow/decompression_bomb_extents.gif", consistency, 'R', 1, "frame descriptor is out-of-bounds"},
      {"pillow/no_palette.gif", none, 'I', 0, "no color table available for current frame"},
      {"pillow/test_extents_transparency.gif", none, 'R', 1, "unknown block type encountered"},
      {"pillow/zero_width.gif", none, 'R', 0, "invalid minimal code size"},
      {"wuffs/artificial-gif/empty-palette.gif", none, 'R', 1, "no color table available for current frame"},
      {"wuffs/artificial-gif/frame-out-of-bounds.gif", none, 'R', 4, "end"},
      {"wuffs/artificial-gif/frame-out-of-bounds.gif", consistency, 'R', 0, "frame descriptor is out-of-bounds"},
      {"wuffs/artificial-gif/no-frames.gif", none, 'R', 0, "end"},
      {"wuffs/artificial-gif/pixel-data-none.gif", none, 'R', 0, "image truncated"},
      {"wuffs/artificial-gif/pixel-data-not-enough.gif", none, 'R', 0, "image truncated"},
      {"wuffs/artificial-gif/pixel-data-too-much-bad-lzw.gif", none, 'R', 1, "end"},
      {"wuffs/artificial-gif/pixel-data-too-much-bad-lzw.gif", endCode, 'R', 1, "no end code in lzw stream"},
      {"wuffs/artificial-gif/pixel-data-too-much-good-lzw.gif", endCode, 'R', 1, "end"},
      {"wuffs/artificial-gif/zero-width-frame.gif", none, 'R', 1, "end"},
      {"wuffs/artificial-gif/zero-width-frame.gif", rgba, 'R', 1, "end"},
      {"wuffs/gifplayer-muybridge.gif", none, 'R', 380, "end"},
      // Frames 61 and 90 carry no end code; every other frame passes the check whichever way
      // it is read, so reading stops right behind frame 61.
      {"wuffs/gifplayer-muybridge.gif", endCode, 'R', 61, "no end code in lzw stream"},
      {"wuffs/gifplayer-muybridge.gif", endCode, 'I', 61, "no end code in lzw stream"},
      {"wuffs/hippopotamus.interlaced.truncated.gif", none, 'R', 0, "unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.method);
    DecodeSettings s;
    c.settings(s);
    auto opened = GifReader::open(testing::readFile(corpusDir() + "/" + c.file), s);
    ASSERT_TRUE(opened.ok()) << opened.error().reason;
    size_t frames = 0;
    std::string stop;
    for (;;) {
      const FrameRead f = c.method == 'I' ? opened.value()->nextFrameInfo() : opened.value()->readNextFrame();
      if (isFrame(f)) {
        ++frames;
        continue;
      }
      stop = isEnd(f) ? "end" : std::string(reasonOf(f));
      break;
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(stop, c.stop);
  }

  // pjw-thumbnail.gif with its trailer byte turned into 0x00.
  Bytes pjw = testing::readFile(corpusDir() + "/wuffs/pjw-thumbnail.gif");
  ASSERT_EQ(pjw.back(), 0x3B);
  pjw.back() = 0x00;
  auto r = readerOrNull(GifReader::open(pjw, {}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(isFrame(r->readNextFrame()));
  EXPECT_EQ(faultOf(r->readNextFrame()), ReadFault::UnknownBlock);
}

TEST(GifReaderCorpus, LoopCounts) {
  const std::vector<std::tuple<std::string, bool, uint16_t>> cases = {
      {"gif-test-suite/animated_loop.gif", true, 0},
      {"gif-test-suite/animated_noloop.gif", false, 0},
      {"giflib/pic/welcome2.gif", false, 1000},
      {"wuffs/animated-red-blue.gif", false, 2},
      {"wuffs/artificial-gif/metadata-full.gif", false, 2000},
      {"wuffs/artificial-gif/multiple-loop-counts.gif", false, 0},  // none before the first image
      {"pillow/duplicate_number_of_loops.gif", false, 2},
  };
  for (const auto& [file, infinite, count] : cases) {
    SCOPED_TRACE(file);
    auto r = readerOrNull(GifReader::open(testing::readFile(corpusDir() + "/" + file), {}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->repeat().infinite, infinite);
    EXPECT_EQ(r->repeat().count, count);
  }
}

TEST(GifReaderCorpus, EveryFileUnderEverySettingCombination) {
  const std::vector<std::string> files = corpusGifs();
  ASSERT_GT(files.size(), 300u) << "corpus not found at " << corpusDir();
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const Bytes gif = testing::readFile(corpusDir() + "/" + name);
    for (int combo = 0; combo < 64; ++combo) {
      DecodeSettings s;
      s.colorOutput = combo & 1 ? ColorOutput::Rgba : ColorOutput::IndexedPixels;
      s.checkFrameConsistency = combo & 2;
      s.skipFrameDecoding = combo & 4;
      s.checkLzwEndCode = combo & 8;
      s.allowUnknownBlocks = combo & 16;
      const bool infoFirst = combo & 32;
      auto opened = GifReader::open(gif, s);
      if (!opened.ok()) continue;
      int failures = 0;
      for (int call = 0; call < 5000 && failures < 2; ++call) {
        const FrameRead f =
            (infoFirst && call % 2 == 0) ? opened.value()->nextFrameInfo() : opened.value()->readNextFrame();
        if (isEnd(f)) break;
        if (!f.ok()) ++failures;
      }
    }
  }
}

}  // namespace
}  // namespace gifsmith::codec
