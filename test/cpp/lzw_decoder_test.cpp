// The LZW decoder on its own: upstream goldens, round trips through a reference encoder for
// every minimum code size and stream shape, a differential run against a plain string-table
// decoder, and hand-packed hostile code sequences.
#include "core/codec/lzw_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "gif_test_support.h"

namespace gifsmith::codec {
namespace {

using testing::Bytes;
using testing::CodeWriter;
using testing::EncodeOptions;
using testing::TestRng;

std::string corpusDir() {
  if (const char* env = std::getenv("GIFSMITH_CORPUS_DIR")) return env;
  for (std::string dir :
       {std::string(GIFSMITH_CORPUS_DIR), std::string(GIFSMITH_SOURCE_DIR) + "/../../shared/corpus"}) {
    if (std::filesystem::exists(dir + "/MANIFEST.md")) return dir;
  }
  return GIFSMITH_CORPUS_DIR;
}

struct Decoded {
  Bytes out;
  LzwStop stop;
  LzwStop drained;  // what drain() said afterwards (only when stop was OutputFull)
};

// Decodes `data` into `capacity` bytes, handing it over in pieces of `piece` bytes.
Decoded decode(const Bytes& data, int minCodeSize, size_t capacity, size_t piece = SIZE_MAX) {
  auto lzw = std::make_unique<LzwDecoder>();
  lzw->begin(minCodeSize);
  Decoded d;
  d.out.assign(capacity, 0xEE);
  size_t fed = 0;
  for (;;) {
    d.stop = lzw->decode(d.out.data(), capacity);
    if (d.stop != LzwStop::NeedInput || fed == data.size()) break;
    const size_t n = std::min(piece, data.size() - fed);
    lzw->feed(data.data() + fed, n);
    fed += n;
  }
  d.out.resize(lzw->written());
  d.drained = d.stop;
  if (d.stop == LzwStop::OutputFull) {
    for (;;) {
      d.drained = lzw->drain();
      if (d.drained != LzwStop::NeedInput || fed == data.size()) break;
      const size_t n = std::min(piece, data.size() - fed);
      lzw->feed(data.data() + fed, n);
      fed += n;
    }
  }
  return d;
}

TEST(LzwDecoder, WuffsGoldensDecodeToTheirIndexFiles) {
  const std::string dir = corpusDir() + "/wuffs/";
  for (const char* name : {"bricks-dither.indexes", "bricks-gray.indexes", "bricks-nodither.indexes", "pi.txt"}) {
    SCOPED_TRACE(name);
    const Bytes golden = testing::readFile(dir + name);
    const Bytes file = testing::readFile(dir + name + ".giflzw");
    ASSERT_FALSE(golden.empty());
    ASSERT_GT(file.size(), 1u);
    const Bytes stream(file.begin() + 1, file.end());
    for (size_t piece : {size_t(SIZE_MAX), size_t(1), size_t(7), size_t(255)}) {
      SCOPED_TRACE(piece);
      const Decoded d = decode(stream, file[0], golden.size(), piece);
      EXPECT_EQ(d.stop, LzwStop::OutputFull);
      EXPECT_EQ(d.drained, LzwStop::EndCode);
      EXPECT_TRUE(d.out == golden);
    }
    // One byte more than the golden: the end code comes first.
    const Decoded longer = decode(stream, file[0], golden.size() + 1);
    EXPECT_EQ(longer.stop, LzwStop::EndCode);
    EXPECT_EQ(longer.out.size(), golden.size());
  }
}

// Pixels with long runs and repeats, so that strings get long and the table fills.
Bytes sampleIndices(TestRng& rng, size_t n, uint32_t colours, int runBias) {
  Bytes v(n);
  uint8_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rng.below(100) >= uint32_t(runBias)) c = uint8_t(rng.below(colours));
    v[i] = c;
  }
  return v;
}

TEST(LzwDecoder, RoundTripsEveryCodeSizeAndStreamShape) {
  TestRng rng(7);
  for (int m = 1; m <= 11; ++m) {
    const uint32_t colours = std::min<uint32_t>(1u << m, 256);
    for (int shape = 0; shape < 8; ++shape) {
      EncodeOptions options;
      options.leadingClear = shape & 1;
      options.clearWhenFull = shape & 2;
      options.endCode = true;
      const int runBias = shape & 4 ? 90 : 10;
      const Bytes pixels = sampleIndices(rng, 20000 + rng.below(5000), colours, runBias);
      const Bytes stream = testing::lzwEncode(pixels, m, options);
      SCOPED_TRACE("m=" + std::to_string(m) + " shape=" + std::to_string(shape));
      for (size_t piece : {size_t(SIZE_MAX), size_t(3), size_t(256)}) {
        const Decoded d = decode(stream, m, pixels.size(), piece);
        EXPECT_EQ(d.stop, LzwStop::OutputFull);
        EXPECT_EQ(d.drained, LzwStop::EndCode);
        EXPECT_TRUE(d.out == pixels);
      }
    }
  }
}

TEST(LzwDecoder, DeferredClearKeepsTheFullTableAtTwelveBits) {
  // Enough varied data to fill the table several times over without any clear code.
  TestRng rng(11);
  const Bytes pixels = sampleIndices(rng, 200000, 256, 50);
  EncodeOptions options;
  options.clearWhenFull = false;
  const Bytes stream = testing::lzwEncode(pixels, 8, options);
  const Decoded d = decode(stream, 8, pixels.size());
  EXPECT_EQ(d.stop, LzwStop::OutputFull);
  EXPECT_EQ(d.drained, LzwStop::EndCode);
  EXPECT_TRUE(d.out == pixels);
}

// A deliberately simple decoder: one std::vector per string, the same code-width rule. Once
// the output is full it only checks the codes that follow, as drain() does.
Decoded referenceDecode(const Bytes& data, int m, size_t capacity) {
  const uint32_t clear = 1u << m, end = clear + 1;
  const uint32_t literals = std::min<uint32_t>(clear, 256);
  std::vector<Bytes> table;
  unsigned width = 0;
  std::optional<uint32_t> prev;
  auto reset = [&] {
    table.assign(clear + 2, Bytes{});
    for (uint32_t i = 0; i < literals; ++i) table[i] = Bytes{uint8_t(i)};
    width = m + 1;
    prev.reset();
  };
  reset();
  size_t bit = 0;
  Decoded d{};
  bool full = false;
  LzwStop stop;
  for (;;) {
    if (bit + width > data.size() * 8) {
      stop = LzwStop::NeedInput;
      break;
    }
    uint32_t code = 0;
    for (unsigned k = 0; k < width; ++k, ++bit) code |= uint32_t((data[bit / 8] >> (bit % 8)) & 1) << k;
    if (code == clear) {
      reset();
      continue;
    }
    if (code == end) {
      stop = LzwStop::EndCode;
      break;
    }
    Bytes s;
    if (code < clear) {
      if (code >= literals) {
        stop = LzwStop::InvalidCode;
        break;
      }
      s = table[code];
    } else if (code < table.size()) {
      s = table[code];
    } else if (code == table.size() && prev) {
      s = table[*prev];
      s.push_back(table[*prev][0]);
    } else {
      stop = LzwStop::InvalidCode;
      break;
    }
    if (prev && table.size() < 4096) {
      Bytes e = table[*prev];
      e.push_back(s[0]);
      table.push_back(e);
    }
    if (table.size() >= (1u << width) && width < 12) ++width;
    prev = code;
    if (full) continue;
    for (uint8_t b : s) {
      if (d.out.size() == capacity) break;
      d.out.push_back(b);
    }
    if (d.out.size() == capacity) full = true;
  }
  d.stop = full ? LzwStop::OutputFull : stop;
  d.drained = stop;
  return d;
}

TEST(LzwDecoder, AgreesWithAPlainStringTableOnRandomCodeStreams) {
  // Random codes, mostly ones the table defines at that point, some clears, an occasional bad
  // code: the fast decoder must stop where the plain one stops, with the same bytes.
  TestRng rng(2024);
  for (int round = 0; round < 3000; ++round) {
    const int m = 1 + int(rng.below(11));
    const uint32_t clear = 1u << m;
    const uint32_t literals = std::min<uint32_t>(clear, 256);
    CodeWriter w;
    uint32_t next = clear + 2;
    unsigned width = m + 1;
    bool havePrev = false;
    const int codes = 1 + int(rng.below(round % 10 == 0 ? 9000 : 400));
    for (int i = 0; i < codes; ++i) {
      uint32_t code;
      const uint32_t r = rng.below(1000);
      if (r < 3) {
        code = clear;
      } else if (r < 5) {
        code = rng.below(1u << width);  // anything at all
      } else if (havePrev && next > clear + 2 && r < 700) {
        code = clear + 2 + rng.below(std::min(next, 4096u) - clear - 2);
      } else if (havePrev && next < 4096 && r < 760) {
        code = next;  // the entry being made
      } else {
        code = rng.below(literals);
      }
      w.put(code, width);
      if (code == clear) {
        next = clear + 2;
        width = m + 1;
        havePrev = false;
        continue;
      }
      if (code == clear + 1) break;
      if (havePrev && next < 4096) ++next;
      if (next >= (1u << width) && width < 12) ++width;
      havePrev = true;
    }
    if (rng.below(2)) w.put(clear + 1, width);
    const Bytes stream = w.finish();
    // Small outputs run the careful path only; large ones the fast path until the last
    // few thousand bytes.
    const size_t capacity = 1 + rng.below(round % 10 == 0 ? 200000 : round % 3 == 0 ? 12000 : 3000);
    SCOPED_TRACE("round " + std::to_string(round) + " m=" + std::to_string(m));
    const Decoded want = referenceDecode(stream, m, capacity);
    const Decoded got = decode(stream, m, capacity, 1 + rng.below(600));
    ASSERT_EQ(got.stop, want.stop);
    ASSERT_TRUE(got.out == want.out);
    if (want.stop == LzwStop::OutputFull) {
      ASSERT_EQ(got.drained, want.drained);
    }
  }
}

// Hand-packed code sequences: (code, width) pairs, then what decoding 16 bytes gives.
struct CodeCase {
  const char* name;
  int minCodeSize;
  std::vector<std::pair<uint32_t, unsigned>> codes;
  size_t capacity;
  LzwStop stop;
  Bytes output;
};

TEST(LzwDecoder, HandPackedStreams) {
  const std::vector<CodeCase> cases = {
      {"literals then end", 2, {{4, 3}, {1, 3}, {2, 3}, {5, 3}}, 16, LzwStop::EndCode, {1, 2}},
      {"no leading clear", 2, {{3, 3}, {0, 3}, {5, 3}}, 16, LzwStop::EndCode, {3, 0}},
      {"first code after clear is a table code", 2, {{4, 3}, {6, 3}}, 16, LzwStop::InvalidCode, {}},
      {"code beyond the table", 2, {{4, 3}, {1, 3}, {7, 3}}, 16, LzwStop::InvalidCode, {1}},
      {"the entry being made (KwKwK)", 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 16, LzwStop::EndCode, {1, 1, 1}},
      // Size 1: clear 2, end 3; the width is 3 bits from the second code on.
      {"minimum code size 1", 1, {{2, 2}, {1, 2}, {0, 3}, {4, 3}, {3, 3}}, 16, LzwStop::EndCode, {1, 0, 1, 0}},
      {"size 9 literal 255 is fine", 9, {{512, 10}, {255, 10}, {513, 10}}, 16, LzwStop::EndCode, {255}},
      {"size 9 literal 256 is refused", 9, {{512, 10}, {7, 10}, {256, 10}}, 16, LzwStop::InvalidCode, {7}},
      {"size 11 literal 2047 is refused", 11, {{2048, 12}, {2047, 12}}, 16, LzwStop::InvalidCode, {}},
      {"size 11 literal 0", 11, {{0, 12}, {0, 12}, {2049, 12}}, 16, LzwStop::EndCode, {0, 0}},
      {"output fills inside a string", 2, {{1, 3}, {1, 3}, {6, 3}, {6, 4}}, 5, LzwStop::OutputFull, {1, 1, 1, 1, 1}},
      {"clear code in the middle", 2, {{1, 3}, {2, 3}, {4, 3}, {6, 3}}, 16, LzwStop::InvalidCode, {1, 2}},
      {"data ends without end code", 2, {{4, 3}, {3, 3}, {3, 3}, {3, 3}, {0, 4}}, 16, LzwStop::NeedInput, {3, 3, 3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodeWriter w;
    for (auto [code, width] : c.codes) w.put(code, width);
    const Decoded d = decode(w.finish(), c.minCodeSize, c.capacity);
    EXPECT_EQ(d.stop, c.stop);
    EXPECT_TRUE(d.out == c.output) << "got " << d.out.size() << " bytes";
  }
}

TEST(LzwDecoder, FinalStopsStayAndDrainChecksCodesWithoutOutput) {
  auto lzw = std::make_unique<LzwDecoder>();
  CodeWriter w;
  for (auto [code, width] : std::vector<std::pair<uint32_t, unsigned>>{{4, 3}, {1, 3}, {7, 3}}) w.put(code, width);
  const Bytes bad = w.finish();
  lzw->begin(2);
  lzw->feed(bad.data(), bad.size());
  EXPECT_EQ(lzw->drain(), LzwStop::InvalidCode);
  EXPECT_EQ(lzw->drain(), LzwStop::InvalidCode);
  uint8_t out[4];
  EXPECT_EQ(lzw->decode(out, 4), LzwStop::InvalidCode);

  // begin() starts over; a size outside 1..11 is refused at once.
  lzw->begin(0);
  EXPECT_EQ(lzw->drain(), LzwStop::InvalidCode);
  lzw->begin(12);
  EXPECT_EQ(lzw->decode(out, 4), LzwStop::InvalidCode);
}

}  // namespace
}  // namespace gifsmith::codec
