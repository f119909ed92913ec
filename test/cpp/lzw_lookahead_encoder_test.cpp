// The lookahead LZW coder: its streams decode back to the indices with the strict reference
// decoder of writer_test_support.h and with the library's decoder, on random, flat and
// run-heavy indices, with and without deferred clears; code numbering and widths stay in step
// with a decoder through the strings it enters twice; and it does choose other strings than the
// greedy coder where that pays.
#include "core/codec/lzw_lookahead_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/codec/lzw_decoder.h"
#include "core/codec/lzw_encoder.h"
#include "writer_test_support.h"

namespace gifsmith::codec {
namespace {

using writer_test::Bytes;

Bytes imageData(const Bytes& indices, uint32_t deferWindow = 0, bool thorough = false) {
  LzwLookaheadEncoder enc;
  enc.deferClear(deferWindow);
  enc.thorough(thorough);
  Bytes out;
  enc.appendImageData(indices.data(), indices.size(), out);
  return out;
}

// The code stream inside image data: the sub-blocks joined, checking the framing on the way.
Bytes joinedCodes(const Bytes& data, std::string& error) {
  Bytes codes;
  size_t p = 1;
  while (p < data.size() && data[p] != 0) {
    const size_t n = data[p];
    if (p + 1 + n > data.size()) break;
    if (n != 255 && p + 1 + n != data.size() - 1) error = "short sub-block before the last";
    codes.insert(codes.end(),
                 data.begin() + static_cast<std::ptrdiff_t>(p + 1),
                 data.begin() + static_cast<std::ptrdiff_t>(p + 1 + n));
    p += 1 + n;
  }
  if (p != data.size() - 1 || data[p] != 0) error = "no terminator right after the sub-blocks";
  return codes;
}

Bytes libraryDecode(const Bytes& codes, int m, size_t pixels, LzwStop& stop) {
  auto lzw = std::make_unique<LzwDecoder>();
  lzw->begin(m);
  lzw->feed(codes.data(), codes.size());
  Bytes out(pixels + 1);
  stop = lzw->decode(out.data(), out.size());
  out.resize(lzw->written());
  return out;
}

// Decodes with both decoders and checks the indices come back; returns the reference decode.
writer_test::Decoded checkRoundTrip(const Bytes& indices, const Bytes& data, const std::string& what) {
  writer_test::Decoded d;
  if (data.empty()) {
    d.error = "no data";
    ADD_FAILURE() << what;
    return d;
  }
  const unsigned m = data[0];
  EXPECT_EQ(m, writer_test::minCodeSizeOf(indices)) << what;
  std::string framing;
  const Bytes codes = joinedCodes(data, framing);
  EXPECT_EQ(framing, "") << what;
  d = writer_test::lzwDecode(codes, m);
  EXPECT_EQ(d.error, "") << what;
  EXPECT_TRUE(d.indices == indices) << what;
  LzwStop stop{};
  const Bytes ours = libraryDecode(codes, static_cast<int>(m), indices.size(), stop);
  EXPECT_EQ(stop, LzwStop::EndCode) << what;
  EXPECT_TRUE(ours == indices) << what;
  return d;
}

Bytes repeated(const Bytes& pattern, size_t size) {
  Bytes out;
  while (out.size() < size) out.insert(out.end(), pattern.begin(), pattern.end());
  out.resize(size);
  return out;
}

TEST(LzwLookaheadEncoder, DecodesBackOnRandomFlatAndRunHeavyIndices) {
  struct Case {
    std::string what;
    Bytes indices;
  };
  std::vector<Case> cases;
  for (unsigned colours : {2u, 3u, 16u, 128u, 256u})
    for (size_t n : {1u, 2u, 250u, 5000u, 60000u})
      cases.push_back({"noise " + std::to_string(colours) + "x" + std::to_string(n),
                       writer_test::noiseImage(n, colours, colours * 7 + n)});
  cases.push_back({"flat 300000", Bytes(300000, 5)});
  cases.push_back({"flat 4097", Bytes(4097, 0)});
  // Runs make the strings the lookahead can shorten and the just-entered strings that the next
  // code uses at once (a code equal to the entry being made).
  cases.push_back({"runs 16 x 200000", writer_test::runsImage(200000, 16, 3)});
  cases.push_back({"runs 2 x 100000", writer_test::runsImage(100000, 2, 9)});
  cases.push_back({"alternating", repeated({1, 2}, 50000)});
  cases.push_back({"aab repeated", repeated({7, 7, 9}, 50000)});
  cases.push_back({"smooth 256", writer_test::smoothImage(300, 200, 256, 4)});
  cases.push_back({"smooth 32", writer_test::smoothImage(470, 280, 32, 8)});
  cases.push_back({"repeating 64-colour pattern", repeated(writer_test::noiseImage(300, 64, 5), 200000)});
  for (const Case& c : cases) {
    for (bool thorough : {false, true}) {
      for (uint32_t window : {0u, 1024u, 2048u}) {
        checkRoundTrip(c.indices,
                       imageData(c.indices, window, thorough),
                       c.what + ", window " + std::to_string(window) + (thorough ? ", thorough" : ""));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// Every length from 0 to 700: the width of the last code and of the end code wherever the
// stream stops, also right after a shorter string than the longest match.
TEST(LzwLookaheadEncoder, DecodesBackAtEveryLength) {
  for (unsigned colours : {2u, 6u, 200u}) {
    const Bytes source = writer_test::runsImage(700, colours, colours);
    for (size_t n = 0; n <= source.size(); ++n) {
      const Bytes indices(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
      for (bool thorough : {false, true}) {
        checkRoundTrip(
            indices, imageData(indices, 0, thorough), std::to_string(colours) + " colours, " + std::to_string(n));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Each code after the first of a table makes the decoder enter a string, also when it is one
// the table holds already, so a full table still comes after 4096 - (2^m + 2) + 1 codes, and
// the pending code and the clear go out at 12 bits. The photo-like indices, on which the
// lookahead takes shorter strings (see below), check that the repeated entries are counted.
TEST(LzwLookaheadEncoder, FullTableClearsAtTwelveBitsCountingRepeatedEntries) {
  for (const Bytes& indices : {writer_test::noiseImage(150000, 4, 21),
                               writer_test::smoothImage(470, 280, 32, 8),
                               writer_test::noiseImage(60000, 256, 77)}) {
    const Bytes data = imageData(indices);
    const auto d = checkRoundTrip(indices, data, "indices of " + std::to_string(indices.size()));
    const unsigned m = data[0];
    ASSERT_GE(writer_test::clearPositions(d, m).size(), 3u) << "the data should fill the table more than once";
    EXPECT_EQ(writer_test::clearsAfterFullTablesFault(d, m), "");
  }
}

// The point of the coder: on photo-like indices it needs fewer codes than the greedy one, so it
// must have written some shorter strings than the longest match; so must the thorough search.
// (On uniform noise most tables are the greedy parse's: the strings entered twice cost more
// there than the codes saved.)
TEST(LzwLookaheadEncoder, SmallerThanTheGreedyCoderWhereStringsVary) {
  const Bytes cases[] = {
      writer_test::smoothImage(470, 280, 32, 8),
      writer_test::smoothImage(300, 200, 256, 4),
  };
  for (const Bytes& indices : cases) {
    LzwEncoder greedy;
    Bytes usual;
    greedy.appendImageData(indices.data(), indices.size(), usual);
    const Bytes ahead = imageData(indices);
    const Bytes thorough = imageData(indices, 0, true);
    EXPECT_LT(ahead.size(), usual.size()) << indices.size() << " indices";
    EXPECT_LT(thorough.size(), usual.size()) << indices.size() << " indices, thorough";
  }
}

// The thread's table, match memory and output scratch leave nothing behind: an image encodes
// to the same bytes whatever was encoded before it on the thread, by this coder or the greedy
// one, with any code size.
TEST(LzwLookaheadEncoder, EarlierImagesLeaveNoTrace) {
  const Bytes a = writer_test::runsImage(50000, 8, 1);
  const Bytes b = writer_test::noiseImage(70000, 256, 2);
  const Bytes c = repeated({3, 3, 1}, 30000);
  const Bytes firstA = imageData(a);
  const Bytes firstC = imageData(c, 1024);
  (void)imageData(b);
  (void)imageData(b, 2048);
  LzwEncoder greedy;
  Bytes ignored;
  greedy.appendImageData(b.data(), b.size(), ignored);
  EXPECT_EQ(imageData(a), firstA);
  EXPECT_EQ(imageData(c, 1024), firstC);
}

}  // namespace
}  // namespace gifsmith::codec
