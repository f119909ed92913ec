// The LZW compressor against hand-computed streams, a literal step-by-step encoder and a
// plain decoder (both in writer_test_support.h), and the decoder against external goldens.
#include "core/codec/lzw_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "writer_test_support.h"

namespace gifsmith::codec {
namespace {

using writer_test::Bytes;

Bytes imageData(const Bytes& indices) {
  LzwEncoder enc;
  Bytes out;
  enc.appendImageData(indices.data(), indices.size(), out);
  return out;
}

Bytes codeStream(LzwEncoder& enc, const Bytes& indices, uint8_t* m = nullptr) {
  Bytes out;
  const uint8_t used = enc.appendCodeStream(indices.data(), indices.size(), out);
  if (m) *m = used;
  return out;
}

TEST(LzwMinCodeSize, FollowsTheLargestIndexNotTheCount) {
  struct Case {
    Bytes indices;
    uint8_t m;
  };
  const Case cases[] = {
      {{}, 2},
      {{0}, 2},
      {{3, 1, 2}, 2},
      {{4}, 3},
      {{0, 7, 5}, 3},
      {{8}, 4},
      {{15}, 4},
      {{16}, 5},
      {{31}, 5},
      {{32}, 6},
      {{63}, 6},
      {{64}, 7},
      {{127}, 7},
      {{128}, 8},
      {{255}, 8},
      {{1, 2, 200}, 8},  // largest at the end
      {{128, 255}, 8},   // scan may stop at the first index >= 128
      {{5, 3, 2}, 3},    // OR of the values has the same bit length as their maximum
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lzwMinCodeSize(c.indices.data(), c.indices.size()), c.m) << ::testing::PrintToString(c.indices);
  }
  const Bytes zeros(100000, 0);
  EXPECT_EQ(lzwMinCodeSize(zeros.data(), zeros.size()), 2);
  // The scan reads blocks of bytes at a time: the largest index must count wherever it lies,
  // inside a block, on either side of a block boundary or in the tail after the last block.
  for (size_t length : {511u, 512u, 513u, 1500u, 4099u})
    for (size_t at : {size_t{0}, size_t{7}, size_t{511}, size_t{512}, length - 9, length - 1}) {
      if (at >= length) continue;
      for (uint8_t value : {uint8_t{9}, uint8_t{130}}) {
        Bytes indices(length, 1);
        indices[at] = value;
        EXPECT_EQ(lzwMinCodeSize(indices.data(), indices.size()), value == 9 ? 4 : 8)
            << "length " << length << ", " << int{value} << " at " << at;
      }
    }
}

TEST(LzwEncoder, HandComputedStreams) {
  // Bits listed lowest first; widths in brackets.
  struct Case {
    const char* what;
    Bytes indices;
    Bytes expected;
  };
  const Case cases[] = {
      // clear 4 [3], end 5 [3]
      {"no pixels", {}, {0x02, 0x01, 0x2C, 0x00}},
      // clear 4 [3], 0 [3], end 5 [3]
      {"one pixel", {0}, {0x02, 0x02, 0x44, 0x01, 0x00}},
      // clear, 0, 1 (gives 6), 2 (gives 7); the decoder's table then reaches 8, so the end
      // code is read at 4 bits (its top bit is 0 and fits the same two bytes):
      // 4 [3] 0 [3] 1 [3] 2 [3] 5 [4]
      {"end code one bit wider", {0, 1, 2}, {0x02, 0x02, 0x44, 0x54, 0x00}},
      // No string repeats, so each index is its own code: 6 to 15 are given, the table then
      // holds 16 strings and the end code goes out at 5 bits, which needs a seventh byte:
      // 4 [3] 0 0 1 [3] 1 2 2 3 3 0 2 0 [4] 5 [5]
      {"end code widened into a new byte",
       {0, 0, 1, 1, 2, 2, 3, 3, 0, 2, 0},
       {0x02, 0x07, 0x04, 0x12, 0x22, 0x33, 0x20, 0x50, 0x00, 0x00}},
      // code 8 is given when 3 is read, so the last index and the end code are 4 bits wide:
      // 4 [3] 0 [3] 1 [3] 2 [3] 3 [4] 5 [4]
      {"width grows after code 8", {0, 1, 2, 3}, {0x02, 0x03, 0x44, 0x34, 0x05, 0x00}},
      // m = 8: clear 256 [9], 200 [9], end 257 [9]
      {"one large index", {200}, {0x08, 0x04, 0x00, 0x91, 0x05, 0x04, 0x00}},
      // clear, 0, then (0 0) = 6 is found, 6, end: 4 [3] 0 [3] 6 [3] 5 [3]
      {"repeated index", {0, 0, 0}, {0x02, 0x02, 0x84, 0x0B, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(imageData(c.indices), c.expected) << c.what;
}

// The fast encoder must give exactly the bytes of the literal one, across code sizes,
// image kinds and lengths that end at every phase of the width growth.
TEST(LzwEncoder, MatchesTheLiteralEncoder) {
  LzwEncoder enc;
  struct Case {
    std::string what;
    Bytes indices;
  };
  std::vector<Case> cases;
  for (unsigned colours : {2u, 3u, 4u, 5u, 8u, 16u, 17u, 64u, 100u, 128u, 256u})
    for (size_t n : {1u, 2u, 7u, 250u, 1000u, 5000u})
      cases.push_back({"noise " + std::to_string(colours) + "x" + std::to_string(n),
                       writer_test::noiseImage(n, colours, colours * 31 + n)});
  // Past one full table for m = 8 and for m = 2 (many resets), then low-entropy data with
  // long strings and a smooth photo-like field.
  cases.push_back({"noise 256 x 40000", writer_test::noiseImage(40000, 256, 1)});
  cases.push_back({"noise 4 x 120000", writer_test::noiseImage(120000, 4, 2)});
  cases.push_back({"runs 16 x 200000", writer_test::runsImage(200000, 16, 3)});
  cases.push_back({"smooth 256", writer_test::smoothImage(300, 200, 256, 4)});
  cases.push_back({"all zero 70000", Bytes(70000, 0)});
  // Run-heavy images take the run short cut: runs shorter and longer than the repeats the table
  // holds, at code sizes 2 to 8, through many full tables, and a run that ends the image.
  for (unsigned colours : {2u, 5u, 16u, 256u})
    for (size_t longest : {3u, 12u, 90u, 5000u})
      cases.push_back({"runs " + std::to_string(colours) + " up to " + std::to_string(longest),
                       writer_test::shortRunsImage(150000, colours, longest, colours + longest)});
  Bytes endsInRun = writer_test::shortRunsImage(20000, 16, 40, 9);
  endsInRun.insert(endsInRun.end(), 3000, endsInRun.back());
  cases.push_back({"ends in a long run", endsInRun});
  for (const Case& c : cases) {
    uint8_t m = 0;
    const Bytes ours = codeStream(enc, c.indices, &m);
    ASSERT_EQ(m, writer_test::minCodeSizeOf(c.indices)) << c.what;
    ASSERT_EQ(ours, writer_test::literalLzw(c.indices, m)) << c.what;
  }
}

// Every length from 0 to 700 for a few code sizes must decode back, which checks the width of
// the last code and of the end code wherever the stream stops.
TEST(LzwEncoder, DecodesBackAtEveryLength) {
  LzwEncoder enc;
  for (unsigned colours : {2u, 6u, 200u}) {
    const Bytes source = writer_test::noiseImage(700, colours, colours);
    for (size_t n = 0; n <= source.size(); ++n) {
      const Bytes indices(source.begin(), source.begin() + n);
      uint8_t m = 0;
      const Bytes stream = codeStream(enc, indices, &m);
      const auto d = writer_test::lzwDecode(stream, m);
      ASSERT_EQ(d.error, "") << colours << " colours, " << n << " pixels";
      ASSERT_EQ(d.indices, indices) << colours << " colours, " << n << " pixels";
    }
  }
}

// When the table is full, the pending code and a clear code go out at 12 bits, and the next
// strings start again at m + 1 bits. Every code from 2^m + 2 to 4095 is used once before
// that clear, so 4096 - (2^m + 2) + 1 codes separate the two clears.
TEST(LzwEncoder, FullTableClearsAtTwelveBits) {
  LzwEncoder enc;
  for (unsigned colours : {4u, 256u}) {
    const Bytes indices = writer_test::noiseImage(60000, colours, 77);
    uint8_t m = 0;
    const Bytes stream = codeStream(enc, indices, &m);
    const auto d = writer_test::lzwDecode(stream, m);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.indices, indices);
    const unsigned clear = 1u << m;
    const std::vector<size_t> clears = writer_test::clearPositions(d, m);
    ASSERT_GE(clears.size(), 3u) << "the data should fill the table more than once";
    EXPECT_EQ(clears[0], 0u);
    EXPECT_EQ(d.codes[0].width, m + 1);
    EXPECT_EQ(writer_test::clearsAfterFullTablesFault(d, m), "");
    EXPECT_EQ(d.codes.back().value, clear + 1);
  }
}

// Deferred clears: a full table stays while its strings pay. Content that repeats what the
// first table learnt keeps it (fewer clears, a smaller stream). Either way the stream decodes
// back, including the 12-bit codes read while the table is full and no strings are added.
TEST(LzwEncoder, DeferredClearKeepsAFullTableWhileItPays) {
  struct Case {
    const char* what;
    Bytes indices;
    bool fewerClears;
  };
  // A 300-pixel pattern of 64 colours repeated: its strings fill one table and keep matching.
  Bytes pattern = writer_test::noiseImage(300, 64, 5);
  Bytes repeating;
  while (repeating.size() < 200000) repeating.insert(repeating.end(), pattern.begin(), pattern.end());
  const Case cases[] = {
      {"repeating content", repeating, true},
      {"noise", writer_test::noiseImage(60000, 256, 77), false},
      {"runs", writer_test::shortRunsImage(400000, 16, 200, 78), false},
  };
  for (const Case& c : cases) {
    LzwEncoder plain;
    LzwEncoder deferring;
    deferring.deferClear(1024);
    uint8_t m = 0;
    const Bytes usual = codeStream(plain, c.indices, &m);
    const Bytes deferred = codeStream(deferring, c.indices, &m);
    const auto d = writer_test::lzwDecode(deferred, m);
    ASSERT_EQ(d.error, "") << c.what;
    ASSERT_EQ(d.indices, c.indices) << c.what;
    const auto u = writer_test::lzwDecode(usual, m);
    const auto clears = [m](const auto& decoded) {
      return std::count_if(
          decoded.codes.begin(), decoded.codes.end(), [m](const auto& code) { return code.value == (1u << m); });
    };
    if (c.fewerClears) {
      EXPECT_LT(clears(d), clears(u)) << c.what;
      EXPECT_LT(deferred.size(), usual.size()) << c.what;
    }
  }
}

// Framing: [m] then sub-blocks of 255 bytes and a shorter last one, then 0x00, and no empty
// sub-block when the length is a multiple of 255.
TEST(LzwEncoder, CutsSubBlocksAt255Bytes) {
  LzwEncoder enc;
  // Lengths are searched for: grow a noisy prefix until the code stream has each length.
  std::map<size_t, Bytes> byLength;
  const std::vector<size_t> wanted = {1, 2, 254, 255, 256, 509, 510, 511, 765, 766};
  for (uint64_t seed = 9; byLength.size() < wanted.size() && seed < 60; ++seed) {
    // Code sizes differ in where the byte count lands, so mix them.
    const unsigned colours[] = {256, 3, 100, 40, 17};
    const Bytes src = writer_test::noiseImage(2000, colours[seed % 5], seed);
    for (size_t n = 0; n <= src.size(); ++n) {
      const Bytes indices(src.begin(), src.begin() + n);
      const size_t len = codeStream(enc, indices).size();
      if (std::find(wanted.begin(), wanted.end(), len) != wanted.end() && !byLength.count(len)) byLength[len] = indices;
    }
  }
  {
    std::vector<size_t> found;
    for (const auto& kv : byLength) found.push_back(kv.first);
    ASSERT_EQ(byLength.size(), wanted.size()) << ::testing::PrintToString(found);
  }
  for (const auto& [len, indices] : byLength) {
    const Bytes raw = codeStream(enc, indices);
    Bytes framed;
    enc.appendImageData(indices.data(), indices.size(), framed);
    Bytes expected{lzwMinCodeSize(indices.data(), indices.size())};
    const Bytes blocks = writer_test::subBlocks(raw);
    expected.insert(expected.end(), blocks.begin(), blocks.end());
    ASSERT_EQ(framed, expected) << len << " bytes";
    // Spelled out for the two boundary cases.
    if (len == 255) {
      ASSERT_EQ(framed.size(), 1u + 1 + 255 + 1);
      EXPECT_EQ(framed[1], 0xFF);
      EXPECT_EQ(framed.back(), 0x00);
    }
    if (len == 256) {
      ASSERT_EQ(framed.size(), 1u + 1 + 255 + 1 + 1 + 1);
      EXPECT_EQ(framed[1], 0xFF);
      EXPECT_EQ(framed[257], 0x01);
      EXPECT_EQ(framed[258], raw[255]);
      EXPECT_EQ(framed.back(), 0x00);
    }
  }
  // A long stream: every block boundary in the middle of a 12-bit code is handled.
  const Bytes big = writer_test::noiseImage(300000, 256, 5);
  Bytes framed;
  enc.appendImageData(big.data(), big.size(), framed);
  Bytes expected{8};
  const Bytes blocks = writer_test::subBlocks(codeStream(enc, big));
  expected.insert(expected.end(), blocks.begin(), blocks.end());
  EXPECT_EQ(framed, expected);
}

// Framed output equals the code stream cut into sub-blocks at every length up to a few
// blocks, so a block boundary falls at every position of the last codes and of the padding.
TEST(LzwEncoder, FramingMatchesTheCodeStreamAtEveryLength) {
  LzwEncoder enc;
  for (unsigned colours : {256u, 3u}) {
    const Bytes source = writer_test::noiseImage(2500, colours, colours + 40);
    for (size_t n = 0; n <= source.size(); ++n) {
      const Bytes indices(source.begin(), source.begin() + n);
      Bytes framed;
      enc.appendImageData(indices.data(), n, framed);
      Bytes expected{lzwMinCodeSize(indices.data(), n)};
      const Bytes blocks = writer_test::subBlocks(codeStream(enc, indices));
      expected.insert(expected.end(), blocks.begin(), blocks.end());
      ASSERT_EQ(framed, expected) << colours << " colours, " << n << " pixels";
    }
  }
}

// One encoder across images of different code sizes gives what a fresh one gives, so its
// table is fully undone after each image and after each clear.
TEST(LzwEncoder, ReuseLeavesNoTrace) {
  const Bytes inputs[] = {
      writer_test::noiseImage(50000, 256, 1),
      writer_test::noiseImage(3000, 4, 2),
      writer_test::runsImage(20000, 2, 3),
      writer_test::noiseImage(50000, 256, 1),
      writer_test::smoothImage(64, 64, 32, 4),
      Bytes{},
      writer_test::noiseImage(3000, 4, 2),
  };
  LzwEncoder shared;
  Bytes appended = {0xAA, 0xBB};  // existing bytes stay in front
  Bytes expected = appended;
  for (const Bytes& in : inputs) {
    shared.appendImageData(in.data(), in.size(), appended);
    const Bytes fresh = imageData(in);
    expected.insert(expected.end(), fresh.begin(), fresh.end());
  }
  EXPECT_EQ(appended, expected);
}

// The code table is the thread's, shared by every encoder on it. Encoders taking turns on one
// thread, over images of every code size, must each give what a thread that never encoded
// anything gives for that image (a new thread starts with a new table), and it must decode back.
TEST(LzwEncoder, TheThreadsTableLeavesNoTraceBetweenEncoders) {
  const Bytes inputs[] = {
      writer_test::noiseImage(60000, 256, 5),
      writer_test::runsImage(30000, 2, 6),
      writer_test::noiseImage(9000, 16, 7),
      writer_test::smoothImage(128, 96, 200, 8),
      Bytes{},
      writer_test::noiseImage(60000, 256, 5),
  };
  std::vector<Bytes> alone;
  for (const Bytes& in : inputs) {
    Bytes out;
    std::thread([&] { out = imageData(in); }).join();
    alone.push_back(std::move(out));
  }
  LzwEncoder first, second;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(inputs); ++i) {
      LzwEncoder& turn = (i + round) % 2 ? second : first;
      Bytes out;
      turn.appendImageData(inputs[i].data(), inputs[i].size(), out);
      EXPECT_EQ(out, alone[i]) << "image " << i << " round " << round;
      uint8_t m = 0;
      const Bytes stream = codeStream(turn, inputs[i], &m);
      EXPECT_EQ(writer_test::lzwDecode(stream, m).indices, inputs[i]) << "image " << i << " round " << round;
    }
  }
}

// Threads compressing at the same time (as the animation engine's worker pool does) each use a
// table and output scratch of their own: every thread, taking the images in its own order, gets
// the bytes one thread gets alone. A table shared between threads would mix their strings.
TEST(LzwEncoder, ThreadsCompressingAtOnceEachKeepTheirOwnTable) {
  const Bytes inputs[] = {
      writer_test::noiseImage(60000, 256, 11),
      writer_test::runsImage(30000, 2, 12),
      writer_test::noiseImage(9000, 16, 13),
      writer_test::smoothImage(128, 96, 200, 14),
  };
  std::vector<Bytes> alone;
  for (const Bytes& in : inputs) alone.push_back(imageData(in));
  constexpr size_t kThreads = 6;
  constexpr int kRounds = 20;
  std::vector<size_t> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      LzwEncoder enc;
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < std::size(inputs); ++k) {
          const size_t i = (k + t + static_cast<size_t>(round)) % std::size(inputs);
          Bytes out;
          enc.appendImageData(inputs[i].data(), inputs[i].size(), out);
          if (out != alone[i]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
}

// The corpus ships index images with the LZW stream another encoder made for them; these
// photos fill the code table several times, so equal bytes pin down the full-table, width and
// end rules against an outside source.
TEST(LzwEncoder, MatchesCorpusLzwStreams) {
  const std::string dir = writer_test::corpusDir() + "/wuffs/";
  LzwEncoder enc;
  int checked = 0;
  for (const char* name : {"bricks-dither", "bricks-gray", "bricks-nodither"}) {
    const auto lzw = writer_test::readFile(dir + name + ".indexes.giflzw");
    const auto indices = writer_test::readFile(dir + name + ".indexes");
    if (!lzw || !indices) continue;
    ASSERT_FALSE(lzw->empty());
    uint8_t m = 0;
    const Bytes ours = codeStream(enc, *indices, &m);
    EXPECT_EQ(m, (*lzw)[0]) << name;
    EXPECT_TRUE(ours == Bytes(lzw->begin() + 1, lzw->end())) << name;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "corpus not found under " << dir << " (set GIFSMITH_CORPUS)";
}

// The reference decoder itself, on LZW streams and index files shipped with the corpus.
TEST(ReferenceLzwDecoder, DecodesCorpusGoldens) {
  const std::string dir = writer_test::corpusDir() + "/wuffs/";
  int checked = 0;
  for (const char* name : {"bricks-dither", "bricks-gray", "bricks-nodither"}) {
    const auto lzw = writer_test::readFile(dir + name + ".indexes.giflzw");
    const auto indices = writer_test::readFile(dir + name + ".indexes");
    if (!lzw || !indices) continue;
    ASSERT_FALSE(lzw->empty());
    const Bytes stream(lzw->begin() + 1, lzw->end());
    const auto d = writer_test::lzwDecode(stream, (*lzw)[0]);
    EXPECT_EQ(d.error, "") << name;
    EXPECT_EQ(d.indices, *indices) << name;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "corpus not found under " << dir << " (set GIFSMITH_CORPUS)";
}

}  // namespace
}  // namespace gifsmith::codec
