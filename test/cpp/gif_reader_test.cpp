// The GIF reader on hand-built streams: every refusal with its reason text, the settings and
// their boundaries, the frame fields, pixel output forms, and the reader's state over a run of
// calls (including after failures and after the trailer).
#include "core/codec/gif_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "gif_test_support.h"

namespace gifsmith::codec {
namespace {

using testing::Bytes;
using testing::EncodeOptions;
using testing::GifBuilder;
using testing::ImageSpec;

// A 2x2 image of indices 0..3 encoded with minimum code size 2.
Bytes twoByTwo() { return {0, 1, 2, 3}; }

// The trailer is left to the caller, so a case can append blocks, end the stream properly, or
// leave it open to test an early end of input. The defaults suit the cases that follow: a 10 x 10
// screen makes the placement sums easy to check, and four colours match minimum code size 2.
GifBuilder withScreen(uint16_t w = 10, uint16_t h = 10, size_t colours = 4) {
  GifBuilder b;
  b.screen(w, h, testing::testPalette(colours));
  return b;
}

// Runs `calls` (R = readNextFrame, I = nextFrameInfo) and describes each outcome: "frame",
// "end" or the reason text. A failed open gives one entry "open: <reason>".
std::vector<std::string> run(const Bytes& gif, const DecodeSettings& settings, std::string_view calls) {
  // One reader serves the whole string of calls, so an entry in the result depends on the calls
  // before it. That is how the cases tell a fault that sticks from one that the next call gets
  // past.
  auto opened = GifReader::open(gif, settings);
  // There is no reader to call after a failed open, so the list has this single entry however long
  // `calls` is.
  if (!opened.ok()) return {"open: " + std::string(opened.error().reason)};
  std::vector<std::string> out;
  // The loop goes on after a fault or an end. "RR" therefore gives two entries, and the second one
  // shows the state the first call left behind.
  for (char c : calls) {
    // Any character other than 'I' reads the frame, so a typing slip in a case would go unnoticed
    // as a read.
    const FrameRead r = c == 'I' ? opened.value()->nextFrameInfo() : opened.value()->readNextFrame();
    if (isFrame(r))
      out.push_back("frame");
    else if (isEnd(r))
      out.push_back("end");
    else
      out.push_back(std::string(reasonOf(r)));
  }
  return out;
}

using Tweak = std::function<void(DecodeSettings&)>;
// A case without special settings still needs something callable: invoking an empty std::function
// throws std::bad_function_call.
const Tweak kDefaults = [](DecodeSettings&) {};
// The captures are by value because the returned function outlives the parameters. A limit of 0
// means no limit, as the case with a 300-byte comment and no limit shows.
Tweak limit(uint64_t bytes, ColorOutput output = ColorOutput::IndexedPixels) {
  return [=](DecodeSettings& s) {
    s.memoryLimit = bytes;
    s.colorOutput = output;
  };
}
const Tweak kRgba = [](DecodeSettings& s) { s.colorOutput = ColorOutput::Rgba; };
const Tweak kConsistency = [](DecodeSettings& s) { s.checkFrameConsistency = true; };
const Tweak kEndCode = [](DecodeSettings& s) { s.checkLzwEndCode = true; };
const Tweak kUnknownBlocks = [](DecodeSettings& s) { s.allowUnknownBlocks = true; };

// One row of the table. `settings` changes a fresh DecodeSettings, and `expected` needs one entry
// for each character of `calls`, except when opening fails and one "open: ..." entry stands for
// the whole run.
struct StreamCase {
  std::string name;
  Bytes gif;
  Tweak settings;
  std::string calls;
  std::vector<std::string> expected;
};

Bytes comment(size_t bytes) { return Bytes(bytes, 'c'); }

// An image descriptor of w x h at (left, top) with the given code size and raw joined data.
Bytes imageBlock(uint16_t left, uint16_t top, uint16_t w, uint16_t h, int minCodeSize, const Bytes& lzw,
                 bool interlaced = false) {
  // The result is the bare block, from its introducer to the end of its sub-blocks, so callers can
  // splice it with raw() or edit single bytes in it. The code size and data are taken as given and
  // need not fit the dimensions, which is how the broken frames are made.
  ImageSpec s;
  s.left = left;
  s.top = top;
  s.width = w;
  s.height = h;
  s.minCodeSize = minCodeSize;
  s.lzw = lzw;
  s.interlaced = interlaced;
  return GifBuilder("").image(s).bytes();
}

// The order of cases has no meaning, since each one gets its own settings and reader. A case
// usually differs from its neighbour in one byte, one setting or one unit of a limit, so a changed
// expectation points at a single rule.
std::vector<StreamCase> streamCases() {
  const Bytes pixels = twoByTwo();
  const Bytes lzw2 = testing::lzwEncode(pixels, 2);
  const Bytes frame2x2 = imageBlock(0, 0, 2, 2, 2, lzw2);
  // The smallest complete stream with one frame. Its last bytes are three bytes of image data, the
  // sub-block terminator and the trailer; the cases that cut the input count back from that end.
  const Bytes gif1 = withScreen().raw(frame2x2).trailer().bytes();
  // The first flag writes the leading clear code and the second the end code, so this encodes a
  // normal stream that just stops after its last pixel.
  const EncodeOptions noEnd{true, false, true};
  std::vector<StreamCase> cases;
  auto add = [&](std::string name, Bytes gif, Tweak t, std::string calls, std::vector<std::string> expected) {
    cases.push_back({std::move(name), std::move(gif), std::move(t), std::move(calls), std::move(expected)});
  };

  // Header and creation.
  add("empty input", {}, kDefaults, "R", {"open: unexpected end of file"});
  // The signature is whole and valid but the screen descriptor is missing, so the fault is the end
  // of input and not a malformed header.
  add("signature only", Bytes{'G', 'I', 'F', '8', '9', 'a'}, kDefaults, "R", {"open: unexpected end of file"});
  add("GIF89b",
      GifBuilder("GIF89b").screen(1, 1, std::nullopt).trailer().bytes(),
      kDefaults,
      "R",
      {"open: malformed GIF header"});
  add("GIF88a",
      GifBuilder("GIF88a").screen(1, 1, std::nullopt).trailer().bytes(),
      kDefaults,
      "R",
      {"open: malformed GIF header"});
  add("GIF87a accepted", GifBuilder("GIF87a").screen(1, 1, std::nullopt).trailer().bytes(), kDefaults, "R", {"end"});
  // Six signature bytes and six of the seven descriptor bytes: one byte short.
  add("screen descriptor cut short",
      Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0},
      kDefaults,
      "R",
      {"open: unexpected end of file"});
  {
    Bytes g = withScreen(1, 1, 256).bytes();
    g.resize(g.size() - 1);  // global colour table one byte short
    add("global colour table cut short", g, kDefaults, "R", {"open: unexpected end of file"});
  }
  // The end is a lasting state: further calls of either kind answer "end" again instead of running
  // past the trailer.
  add("header, screen and trailer only",
      withScreen().trailer().bytes(),
      kDefaults,
      "RRIR",
      {"end", "end", "end", "end"});
  // Opening reads on through the extensions to the first block of another kind. With nothing after
  // the colour table, that search fails in open itself and not in the first call.
  add("no block after the header part", withScreen().bytes(), kDefaults, "R", {"open: unexpected end of file"});
  // allowUnknownBlocks is on here and still does not help: it covers unknown introducers, not
  // unknown labels behind the extension introducer 0x21.
  add("unknown extension label in the header part",
      withScreen().extension(0x22, {1}).raw(frame2x2).trailer().bytes(),
      kUnknownBlocks,
      "R",
      {"open: unknown block type encountered"});
  add("plain text and comment extensions are read over",
      withScreen().extension(0x01, Bytes(13, 1)).extension(0xFE, comment(3)).raw(frame2x2).trailer().bytes(),
      kDefaults,
      "RR",
      {"frame", "end"});
  // The five data bytes and the terminator are all present, so nothing but the declared length 5,
  // where the format has 4, can cause the refusal.
  add("control extension of length 5 in the header part",
      withScreen().raw({0x21, 0xF9, 5, 0, 0, 0, 0, 0, 0}).raw(frame2x2).trailer().bytes(),
      kDefaults,
      "R",
      {"open: control extension has wrong length"});
  // The fault sticks. The second call repeats it and does not skip ahead to the intact frame
  // behind the bad extension.
  add("control extension of length 5 between frames",
      withScreen().raw(frame2x2).raw({0x21, 0xF9, 5, 0, 0, 0, 0, 0, 0}).raw(frame2x2).trailer().bytes(),
      kDefaults,
      "RRR",
      {"frame", "control extension has wrong length", "control extension has wrong length"});
  // The one sub-block is complete, but neither another length byte nor the terminating zero
  // follows.
  add("extension whose sub-blocks never end",
      withScreen().raw({0x21, 0xFE, 3, 'a', 'b', 'c'}).bytes(),
      kDefaults,
      "R",
      {"open: unexpected end of file"});
  add("sub-block length past the end of the input",
      withScreen().raw({0x21, 0xFE, 200, 'a', 'b'}).bytes(),
      kDefaults,
      "R",
      {"open: unexpected end of file"});

  // Memory limit on extension data: the first length byte and the data bytes count.
  add("comment of 300 bytes under a limit of 300",
      withScreen().extension(0xFE, comment(300)).raw(frame2x2).trailer().bytes(),
      limit(300),
      "R",
      {"open: memory limit reached"});
  // 300 bytes need at least two sub-blocks, yet the count is 1 + 300 = 301, so later length bytes
  // are free. A count equal to the limit passes, while the case above with limit 300 is one short.
  add("comment of 300 bytes under a limit of 301",
      withScreen().extension(0xFE, comment(300)).raw(frame2x2).trailer().bytes(),
      limit(301),
      "RR",
      {"frame", "end"});
  // The oversized comment lies behind the first frame, so opening and the first read succeed and
  // the fault comes from the call that has to cross the comment.
  add("comment over the limit after the first frame",
      withScreen().raw(frame2x2).extension(0xFE, comment(300)).raw(frame2x2).trailer().bytes(),
      limit(300),
      "RR",
      {"frame", "memory limit reached"});
  add("comment of 300 bytes with no limit",
      withScreen().extension(0xFE, comment(300)).raw(frame2x2).trailer().bytes(),
      limit(0),
      "RR",
      {"frame", "end"});
  // One length byte and four data bytes make 5. The pair of limits 4 and 5 pins both the sum and
  // the rule that reaching the limit is allowed.
  add("graphic control extension counts 5 bytes (limit 4)",
      withScreen().gce(0, 0, std::nullopt).raw(frame2x2).trailer().bytes(),
      limit(4),
      "R",
      {"open: memory limit reached"});
  add("graphic control extension counts 5 bytes (limit 5)",
      withScreen().gce(0, 0, std::nullopt).raw(frame2x2).trailer().bytes(),
      limit(5),
      "RR",
      {"frame", "end"});
  {
    // 1 + 100 comment bytes, then 150 bytes of an unknown block counted with them.
    const Bytes g = withScreen()
                        .raw(frame2x2)
                        .extension(0xFE, comment(100))
                        .raw({0x2A, 100})
                        .raw(Bytes(100, 0))
                        .raw({50})
                        .raw(Bytes(50, 0))
                        .raw({0})
                        .raw(frame2x2)
                        .trailer()
                        .bytes();
    // The sum is 1 + 100 for the comment and 100 + 50 for the unknown block, 251 in all. The
    // block's own length bytes do not count, and its data does not start a fresh count although it
    // is a different kind of block.
    add("unknown block counted with the extension before it (limit 250)",
        g,
        [](DecodeSettings& s) {
          s.memoryLimit = 250;
          s.allowUnknownBlocks = true;
        },
        "RR",
        {"frame", "memory limit reached"});
    // With the limit at exactly 251 the same stream reads to its end.
    add("unknown block counted with the extension before it (limit 251)",
        g,
        [](DecodeSettings& s) {
          s.memoryLimit = 251;
          s.allowUnknownBlocks = true;
        },
        "RRR",
        {"frame", "frame", "end"});
  }

  // Unknown blocks.
  {
    // An unknown block has no label byte: right after the introducer comes a chain of sub-blocks,
    // here one of three bytes and the terminator. Skipping it depends on that layout.
    const Bytes g = withScreen().raw(frame2x2).raw({0x2A, 3, 1, 2, 3, 0}).raw(frame2x2).trailer().bytes();
    add("unknown introducer 0x2A",
        g,
        kDefaults,
        "RRR",
        {"frame", "unknown block type encountered", "unknown block type encountered"});
    add("unknown introducer 0x2A allowed", g, kUnknownBlocks, "RRR", {"frame", "frame", "end"});
    // Unlike an unknown extension label, an unknown introducer ends the header part without
    // failing open. The fault waits for the first frame call, hence no "open: " in front of the
    // text.
    add("unknown introducer as the first block",
        withScreen().raw({0x2A, 0}).raw(frame2x2).trailer().bytes(),
        kDefaults,
        "R",
        {"unknown block type encountered"});
    // The block announces nine bytes and has one. Opening succeeds because the block's content is
    // not read until a frame is asked for.
    add("unknown block that runs off the end",
        withScreen().raw({0x2A, 9, 1}).bytes(),
        kUnknownBlocks,
        "R",
        {"unexpected end of file"});
    // The same label as in the header part, but now the frame before it is delivered first and the
    // fault belongs to the second call.
    add("unknown extension label 0x22 between frames",
        withScreen().raw(frame2x2).extension(0x22, {1}).raw(frame2x2).trailer().bytes(),
        kUnknownBlocks,
        "RR",
        {"frame", "unknown block type encountered"});
  }

  // Frame placement.
  {
    // Builds a stream with one frame of the given place and size on the 10 x 10 screen, with pixel
    // data that is complete, so that the placement alone decides the outcome.
    auto placed = [&](uint16_t left, uint16_t top, uint16_t w, uint16_t h) {
      // The cast makes the product a size_t; two 16-bit operands would be multiplied as int, which
      // large values overflow.
      Bytes px(size_t(w) * h, 1);
      return withScreen().raw(imageBlock(left, top, w, h, 2, testing::lzwEncode(px, 2))).trailer().bytes();
    };
    // 5 + 6 = 11 reaches one column past the screen. With default settings this is accepted; the
    // next case turns the check on and gets it refused.
    add("frame at left 5, width 6", placed(5, 0, 6, 1), kDefaults, "R", {"frame"});
    add("frame at left 5, width 6 checked",
        placed(5, 0, 6, 1),
        kConsistency,
        "R",
        {"frame descriptor is out-of-bounds"});
    // 4 + 6 = 10 equals the screen width, and touching the edge is still inside.
    add("frame at left 4, width 6 checked", placed(4, 0, 6, 1), kConsistency, "RR", {"frame", "end"});
    add("frame at top 9, height 2 checked",
        placed(0, 9, 1, 2),
        kConsistency,
        "R",
        {"frame descriptor is out-of-bounds"});
    add("frame wider than the screen checked",
        placed(0, 0, 11, 1),
        kConsistency,
        "R",
        {"frame descriptor is out-of-bounds"});
    // 65535 + 1 is 65536, which is 0 in 16 bits and would look like a frame well inside the
    // screen. The sum has to be formed in a wider type. The case also shows that nextFrameInfo
    // makes the check.
    add("frame at left 65535 checked (no 16-bit wrap)",
        placed(65535, 0, 1, 1),
        kConsistency,
        "I",
        {"frame descriptor is out-of-bounds"});
    add("frame filling the screen exactly checked", placed(0, 0, 10, 10), kConsistency, "R", {"frame"});
  }

  // Colour tables.
  {
    const Bytes noTables = GifBuilder().screen(2, 2, std::nullopt).raw(frame2x2).trailer().bytes();
    add("no colour table at all", noTables, kDefaults, "I", {"no color table available for current frame"});
    add("no colour table at all (read)", noTables, kDefaults, "R", {"no color table available for current frame"});
    // A missing colour table does not stick. The block structure is intact, so the next call steps
    // over this frame's data and finds the trailer.
    add("no colour table, then the next call passes the frame",
        noTables,
        kDefaults,
        "RR",
        {"no color table available for current frame", "end"});
    Bytes cut = withScreen().bytes();
    Bytes local = imageBlock(0, 0, 2, 2, 2, lzw2);
    // Index 9 is the flags byte, after the introducer and four two-byte fields. Bit 0x80 announces
    // a local table and the low bits hold its size as 2^(1 + 1) = 4 colours.
    local[9] |= 0x80 | 1;  // local table of 4 colours = 12 bytes, then only 5 follow
    // Ten bytes are the descriptor up to its flags. The five kept behind it were the code size, a
    // length and image data, but the changed flags make the reader take them as table bytes.
    local.resize(10 + 5);
    cut.insert(cut.end(), local.begin(), local.end());
    add("local colour table cut short", cut, kDefaults, "R", {"unexpected end of file"});
  }

  // LZW minimum code size.
  for (int m : {0, 12, 143}) {
    // These values lie outside the accepted range of 1 to 11, with 0 and 12 directly at its edges.
    // The data is ordinary size-2 data, which does not matter because the size is refused first,
    // even for frame info alone.
    add("minimum code size " + std::to_string(m),
        withScreen().raw(imageBlock(0, 0, 2, 2, m, lzw2)).trailer().bytes(),
        kDefaults,
        "I",
        {"invalid minimal code size"});
    // This fault sticks, unlike a missing colour table: the second call gives the same reason and
    // does not pass the frame.
    add("minimum code size " + std::to_string(m) + " (read)",
        withScreen().raw(imageBlock(0, 0, 2, 2, m, lzw2)).trailer().bytes(),
        kDefaults,
        "RR",
        {"invalid minimal code size", "invalid minimal code size"});
  }
  for (int m : {1, 2, 8, 9, 11}) {
    // The pixels are 0 and 1 so that the same four fit even minimum code size 1, which has no
    // other literals.
    Bytes px = {1, 0, 1, 1};
    add("minimum code size " + std::to_string(m) + " accepted",
        withScreen().raw(imageBlock(0, 0, 2, 2, m, testing::lzwEncode(px, m))).trailer().bytes(),
        kDefaults,
        "RR",
        {"frame", "end"});
  }

  // Frame buffer limit: width * height (* 4 for RGBA) against the limit; equal passes.
  {
    auto sized = [&](uint16_t w, uint16_t h) {
      return withScreen()
          .raw(imageBlock(0, 0, w, h, 2, testing::lzwEncode(Bytes(size_t(w) * h, 2), 2)))
          .trailer()
          .bytes();
    };
    add("10x10 under 400 bytes, indexed", sized(10, 10), limit(400), "RR", {"frame", "end"});
    // 10 * 10 * 4 = 400 meets the limit exactly and passes. One more row gives 440 and is refused
    // as RGBA, while as indexed output it is just 110 bytes.
    add("10x10 under 400 bytes, RGBA", sized(10, 10), limit(400, ColorOutput::Rgba), "RR", {"frame", "end"});
    add("10x11 under 400 bytes, indexed", sized(10, 11), limit(400), "RR", {"frame", "end"});
    add("10x11 under 400 bytes, RGBA", sized(10, 11), limit(400, ColorOutput::Rgba), "R", {"image is too large"});
    // Frame info needs no pixel buffer, so the buffer limit is not applied to it.
    add("10x11 under 400 bytes, RGBA, frame info only",
        sized(10, 11),
        limit(400, ColorOutput::Rgba),
        "II",
        {"frame", "end"});
    // The size is refused without losing the place in the stream, so the second call passes the
    // frame and reaches the trailer.
    add("too large, then the next call passes the frame",
        sized(10, 11),
        limit(400, ColorOutput::Rgba),
        "RR",
        {"image is too large", "end"});
    // 65535 * 65535 is 4,294,836,225 pixels, against two bytes of data. The size must be judged
    // from the descriptor before any buffer is made.
    const Bytes huge = withScreen().raw(imageBlock(0, 0, 65535, 65535, 8, {0x00, 0x01})).trailer().bytes();
    add("65535x65535 frame under the default limit", huge, kDefaults, "R", {"image is too large"});
    add("65535x65535 frame under the default limit, RGBA", huge, kRgba, "R", {"image is too large"});
    add("65535x65535 frame info", huge, kDefaults, "II", {"frame", "end"});
  }

  // LZW data faults.
  {
    // With minimum code size 2, code 4 clears the table and 5 ends the data. After the clear,
    // literal 1 adds no entry, so the next code may be at most 6, the entry about to be made. That
    // leaves 7 as the smallest invalid code.
    testing::CodeWriter w;
    w.put(4, 3);
    w.put(1, 3);
    w.put(7, 3);  // beyond the table
    const Bytes bad = w.finish();
    // The bad code spoils this frame's pixels but not the chain of sub-blocks, so the fault does
    // not stick and the next call finds the trailer.
    add("code beyond the table",
        withScreen().raw(imageBlock(0, 0, 2, 2, 2, bad)).trailer().bytes(),
        kDefaults,
        "RR",
        {"invalid code in LZW stream", "end"});
    // Literal 1 already fills the single pixel. What follows in the data is not decoded for the
    // frame, so the bad code goes unnoticed.
    add("code beyond the table after the frame is full",
        withScreen().raw(imageBlock(0, 0, 1, 1, 2, bad)).trailer().bytes(),
        kDefaults,
        "RR",
        {"frame", "end"});
    // The frame is handed out as soon as its pixels are complete. Its remaining data is searched
    // for the end code by the next call, so the fault shows up one call later than the frame it
    // belongs to.
    add("code beyond the table after the frame is full, end code checked",
        withScreen().raw(imageBlock(0, 0, 1, 1, 2, bad)).trailer().bytes(),
        kEndCode,
        "RR",
        {"frame", "no end code in lzw stream"});
    // Frame info returns before the data is looked at. The second call then has to run through the
    // codes to look for the end code, and fails at the bad one.
    add("code beyond the table in a skipped frame, end code checked",
        withScreen().raw(imageBlock(0, 0, 2, 2, 2, bad)).trailer().bytes(),
        kEndCode,
        "II",
        {"frame", "no end code in lzw stream"});

    testing::CodeWriter lit;
    // For minimum code size 9 the clear code is 2^9 = 512 and codes start ten bits wide. 300 is
    // below 512 and so counts as a literal, but a pixel has a single byte.
    lit.put(512, 10);
    lit.put(300, 10);  // literal above 255 with minimum code size 9
    add("literal 300 with minimum code size 9",
        withScreen().raw(imageBlock(0, 0, 2, 2, 9, lit.finish())).trailer().bytes(),
        kDefaults,
        "R",
        {"invalid code in LZW stream"});

    const Bytes half = testing::lzwEncode({0, 1}, 2);  // 2 of 4 pixels, end code included
    add("half the pixels",
        withScreen().raw(imageBlock(0, 0, 2, 2, 2, half)).trailer().bytes(),
        kDefaults,
        "RR",
        {"image truncated", "end"});
    add("half the pixels, frame info",
        withScreen().raw(imageBlock(0, 0, 2, 2, 2, half)).trailer().bytes(),
        kDefaults,
        "II",
        {"frame", "end"});
    // The end code is there, so the check is satisfied and the shortage of pixels is what gets
    // reported. It does not stick.
    add("half the pixels, end code checked",
        withScreen().raw(imageBlock(0, 0, 2, 2, 2, half)).trailer().bytes(),
        kEndCode,
        "RR",
        {"image truncated", "end"});
    // No clear code either, so that the padding bits (2) are too few for another code.
    const Bytes halfNoEnd = testing::lzwEncode({0, 1}, 2, {false, false, true});
    // The two codes take 6 bits of one byte. A leading clear code would make it 9 bits of two
    // bytes, and the 7 left over would be enough to be read as further codes and blur the case.
    add("half the pixels without end code",
        withScreen().raw(imageBlock(0, 0, 2, 2, 2, halfNoEnd)).trailer().bytes(),
        kDefaults,
        "RR",
        {"image truncated", "end"});
    // Both faults apply here: pixels are missing and so is the end code. The end code fault takes
    // precedence, and it sticks where "image truncated" did not.
    add("half the pixels without end code, end code checked",
        withScreen().raw(imageBlock(0, 0, 2, 2, 2, halfNoEnd)).trailer().bytes(),
        kEndCode,
        "RR",
        {"no end code in lzw stream", "no end code in lzw stream"});
    add("no image data at all",
        withScreen().raw(imageBlock(0, 0, 2, 2, 2, {})).trailer().bytes(),
        kDefaults,
        "R",
        {"image truncated"});

    const Bytes fullNoEnd = testing::lzwEncode(pixels, 2, noEnd);
    const Bytes g = withScreen().raw(imageBlock(0, 0, 2, 2, 2, fullNoEnd)).raw(frame2x2).trailer().bytes();
    add("whole frame without end code", g, kDefaults, "RRR", {"frame", "frame", "end"});
    // The first frame has all its pixels and is returned. Moving on to the second means finishing
    // the first one's data, and there the missing end code is found.
    add("whole frame without end code, end code checked", g, kEndCode, "RR", {"frame", "no end code in lzw stream"});
    add("whole frame without end code, end code checked, frame info",
        g,
        kEndCode,
        "II",
        {"frame", "no end code in lzw stream"});
    // Reading and skipping leave the data in different states, read to the last pixel or not
    // touched. Alternating the calls runs the end code search from both.
    add("frames with end codes pass the check whichever call reads them",
        withScreen().raw(frame2x2).raw(frame2x2).raw(frame2x2).trailer().bytes(),
        kEndCode,
        "IRIR",
        {"frame", "frame", "frame", "end"});
  }

  // Image data that runs off the end of the input.
  {
    Bytes g = gif1;
    // Removes the trailer, the sub-block terminator and two of the three data bytes. The remaining
    // 8 bits hold the 3-bit clear code and one 3-bit pixel.
    g.resize(g.size() - 4);  // one byte of image data left: a single pixel
    add("input ends inside image data", g, kDefaults, "RR", {"unexpected end of file", "unexpected end of file"});
    // The descriptor is whole, so the first info call succeeds. The second has to skip the data
    // and hits the end of the input there.
    add("input ends inside image data, frame info", g, kDefaults, "II", {"frame", "unexpected end of file"});
    // Just the trailer is gone. The frame is complete and returned, and a stream that stops
    // without a trailer is a fault and not an "end".
    add("input ends after the last frame",
        Bytes(gif1.begin(), gif1.end() - 1),
        kDefaults,
        "RR",
        {"frame", "unexpected end of file"});
  }

  // Frames without pixels decode to an empty buffer under both outputs.
  {
    // The data holds one pixel for a frame that has room for none, so the decoder must stop before
    // writing anything.
    const Bytes zeroWidth = withScreen().raw(imageBlock(0, 0, 0, 5, 2, testing::lzwEncode({1}, 2))).trailer().bytes();
    const Bytes zeroHeightInterlaced =
        withScreen().raw(imageBlock(0, 0, 5, 0, 2, testing::lzwEncode({}, 2), true)).trailer().bytes();
    add("width 0, indexed", zeroWidth, kDefaults, "RR", {"frame", "end"});
    add("width 0, RGBA", zeroWidth, kRgba, "RR", {"frame", "end"});
    // The end code stands behind the surplus pixel, so the search must get past data that the
    // frame has no use for.
    add("width 0, end code checked", zeroWidth, kEndCode, "RR", {"frame", "end"});
    add("height 0 interlaced, RGBA", zeroHeightInterlaced, kRgba, "RR", {"frame", "end"});
  }

  // The trailer ends the stream for good; what follows it is never read.
  {
    Bytes g = gif1;
    g.insert(g.end(), {0x2A, 0xFF, 0x00, 0x21});
    add("bytes after the trailer", g, kDefaults, "RRIR", {"frame", "end", "end", "end"});
  }
  return cases;
}

TEST(GifReader, StreamCases) {
  for (const auto& c : streamCases()) {
    SCOPED_TRACE(c.name);
    // Fresh settings for each case, so that one case's limit or switches cannot leak into the
    // next.
    DecodeSettings s;
    c.settings(s);
    // Comparing whole lists also compares their lengths, so a missing or extra outcome fails as
    // well as a wrong text.
    EXPECT_EQ(run(c.gif, s, c.calls), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<GifReader> openOk(const Bytes& gif, const DecodeSettings& s = {}) {
  auto r = GifReader::open(gif, s);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // one. The inner test keeps error() from being called on a successful result.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().reason);
  return readerOrNull(std::move(r));
}

// The colours of a palette read; empty when it failed.
Bytes paletteBytes(const Result<std::span<const uint8_t>>& p) {
  // The copy gives the tests a plain Bytes to compare. An empty result cannot be told from a
  // failed read, so tests that care check ok() or the reason separately.
  return p.ok() ? Bytes(p.value().begin(), p.value().end()) : Bytes();
}

DecodedFrame frameOf(FrameRead r) {
  // A read has three outcomes: a frame, the end, or a fault. The last two are recorded as a
  // failure and give a default frame, so the test runs on and reports its other differences.
  EXPECT_TRUE(isFrame(r)) << (!r.ok() ? reasonOf(r) : "end");
  return isFrame(r) ? std::move(*r.value()) : DecodedFrame{};
}

TEST(GifReader, ScreenValues) {
  struct Case {
    const char* name;
    Bytes gif;
    std::optional<uint8_t> background;
    bool global;
    Repeat repeat;
  };
  // Puts the blocks written by `f` between the screen and the first frame, where loop extensions
  // count. The background index 1 is valid for four colours, which is why these cases expect it
  // back.
  auto loops = [](std::function<void(GifBuilder&)> f) {
    GifBuilder b;
    b.screen(3, 2, testing::testPalette(4), 1);
    f(b);
    b.raw(imageBlock(0, 0, 1, 1, 2, testing::lzwEncode({0}, 2))).trailer();
    return b.bytes();
  };
  // Joined, the data is the eleven identifier bytes, then 1 for the sub-block id, then 7 and 1.
  // The count is little-endian: 7 + 1 * 256 = 263. A reader that wanted each part in a sub-block
  // of its own would miss it.
  Bytes splitNetscape = loops([](GifBuilder& b) {
    // NETSCAPE2.0 identifier and count spread over odd sub-blocks: the joined data counts.
    b.raw({0x21, 0xFF, 4, 'N', 'E', 'T', 'S', 7, 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 7, 1, 1, 0});
  });
  // The background index is dropped when a global table exists and the index lies outside it: 3 of
  // 4 colours is kept, 4 is not. Without a table there is nothing to compare with, so 4 is
  // reported as stored. A stored loop count of 0 sets `infinite`; with no loop extension
  // `infinite` is false and the count is 0.
  const std::vector<Case> cases = {
      {"background below the colour count",
       GifBuilder().screen(3, 2, testing::testPalette(4), 3).trailer().bytes(),
       3,
       true,
       {}},
      {"background at the colour count",
       GifBuilder().screen(3, 2, testing::testPalette(4), 4).trailer().bytes(),
       std::nullopt,
       true,
       {}},
      {"background without global table", GifBuilder().screen(3, 2, std::nullopt, 4).trailer().bytes(), 4, false, {}},
      {"no loop extension", loops([](GifBuilder&) {}), 1, true, {false, 0}},
      {"loop count 0 is infinite", loops([](GifBuilder& b) { b.netscapeLoop(0); }), 1, true, {true, 0}},
      {"loop count 3", loops([](GifBuilder& b) { b.netscapeLoop(3); }), 1, true, {false, 3}},
      {"loop count 40000", loops([](GifBuilder& b) { b.netscapeLoop(40000); }), 1, true, {false, 40000}},
      {"the last loop extension wins",
       loops([](GifBuilder& b) { b.netscapeLoop(5).netscapeLoop(0).netscapeLoop(2); }),
       1,
       true,
       {false, 2}},
      {"split sub-blocks joined", splitNetscape, 1, true, {false, 263}},
      {"sub-block id 2 is not a loop count",
       loops([](GifBuilder& b) {
         // Three bytes follow the identifier as for a real count, but the leading id is 2, so the
         // 9 is ignored.
         b.raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 2, 9, 0, 0});
       }),
       1,
       true,
       {false, 0}},
      {"one count byte is not enough",
       loops([](GifBuilder& b) {
         // After id 1 comes the low byte 9 alone. The high byte is not assumed to be zero; the
         // whole extension is ignored.
         b.raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 9, 0});
       }),
       1,
       true,
       {false, 0}},
      {"other application identifier",
       loops([](GifBuilder& b) {
         // The data is a well-formed count of 9, so the identifier is the sole reason to ignore
         // it.
         b.raw({0x21, 0xFF, 11, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0', 3, 1, 9, 0, 0});
       }),
       1,
       true,
       {false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = openOk(c.gif);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width(), 3);
    EXPECT_EQ(r->height(), 2);
    EXPECT_EQ(r->backgroundColor(), c.background);
    EXPECT_EQ(r->globalPalette().has_value(), c.global);
    // The expectation above does not stop the test, but this guard follows the expected value, so
    // cases without a table do not dereference an empty optional.
    if (c.global) {
      EXPECT_EQ(*r->globalPalette(), testing::testPalette(4));
    }
    EXPECT_EQ(r->repeat().infinite, c.repeat.infinite);
    EXPECT_EQ(r->repeat().count, c.repeat.count);
  }
}

TEST(GifReader, LoopExtensionsAfterTheHeaderPartDoNotCount) {
  const Bytes frame = imageBlock(0, 0, 1, 1, 2, testing::lzwEncode({0}, 2));
  // After the first image.
  auto r = openOk(withScreen().netscapeLoop(4).raw(frame).netscapeLoop(9).raw(frame).trailer().bytes());
  // The count is known before any frame is read, because opening has gone through the header part.
  EXPECT_EQ(r->repeat().count, 4);
  EXPECT_TRUE(isFrame(r->readNextFrame()));
  EXPECT_TRUE(isFrame(r->readNextFrame()));
  // The second read has crossed the extension with count 9, and the value from the header part
  // still stands.
  EXPECT_EQ(r->repeat().count, 4);
  // Behind an unknown block, which ends the header part.
  DecodeSettings s;
  s.allowUnknownBlocks = true;
  // The block 0x2A with an empty chain is allowed and skipped, but it closes the header part. The
  // loop extension behind it is then read over by the frame call without effect.
  auto u = openOk(withScreen().raw({0x2A, 0}).netscapeLoop(9).raw(frame).trailer().bytes(), s);
  EXPECT_TRUE(isFrame(u->readNextFrame()));
  EXPECT_EQ(u->repeat().count, 0);
  EXPECT_FALSE(u->repeat().infinite);
}

TEST(GifReader, FrameFieldsFromDescriptorAndControlExtension) {
  ImageSpec local;
  local.left = 3;
  local.top = 4;
  local.width = 2;
  local.height = 2;
  local.minCodeSize = 2;
  local.localPalette = testing::testPalette(3);  // padded to 4 colours
  local.lzw = testing::lzwEncode(twoByTwo(), 2);
  const Bytes plain = imageBlock(1, 2, 2, 2, 2, testing::lzwEncode(twoByTwo(), 2));

  GifBuilder b = withScreen();
  b.gce(1234, 2, 3, true).image(local);  // disposal 2, transparent 3, user input
  b.raw(plain);                          // no GCE: Keep, no delay
  // Covers all eight values of the three-bit disposal field. The delay carries the same number, so
  // the checks further down can tell that each call reached the frame it was meant to.
  for (uint8_t d = 0; d < 8; ++d) b.gce(d, d, std::nullopt).raw(plain);
  b.gce(7, 1, 0).gce(8, 3, std::nullopt).raw(plain);  // the last GCE wins
  b.trailer();
  auto r = openOk(b.bytes());

  DecodedFrame f = frameOf(r->nextFrameInfo());
  EXPECT_EQ(f.left, 3);
  EXPECT_EQ(f.top, 4);
  EXPECT_EQ(f.width, 2);
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(f.delay, 1234);
  EXPECT_EQ(f.dispose, Disposal::Background);
  EXPECT_EQ(f.transparent, std::optional<uint8_t>(3));
  EXPECT_TRUE(f.needsUserInput);
  ASSERT_TRUE(f.palette);
  // The table comes back with the padding it has in the stream: three colours stored as four, so
  // 12 bytes.
  EXPECT_EQ(*f.palette, testing::padTable(testing::testPalette(3)));
  EXPECT_TRUE(f.buffer.empty());
  ASSERT_TRUE(r->palette().value().data());
  EXPECT_EQ(paletteBytes(r->palette()), *f.palette);

  // This frame has no control extension. Delay, disposal, transparency and user input must fall
  // back to their defaults and not carry over from the frame before.
  f = frameOf(r->readNextFrame());
  EXPECT_EQ(f.left, 1);
  EXPECT_EQ(f.top, 2);
  EXPECT_EQ(f.delay, 0);
  EXPECT_EQ(f.dispose, Disposal::Keep);
  EXPECT_FALSE(f.transparent);
  EXPECT_FALSE(f.needsUserInput);
  EXPECT_FALSE(f.palette);
  EXPECT_EQ(f.buffer, twoByTwo());
  // Without a local table the current palette is the global one, although the frame just before
  // had its own.
  EXPECT_EQ(paletteBytes(r->palette()), *r->globalPalette());

  // Values 1, 2 and 3 have meanings of their own; 0 and the reserved 4 to 7 all become Any. A
  // stored 0 is therefore different from having no control extension, which gives Keep.
  const Disposal expected[8] = {Disposal::Any,
                                Disposal::Keep,
                                Disposal::Background,
                                Disposal::Previous,
                                Disposal::Any,
                                Disposal::Any,
                                Disposal::Any,
                                Disposal::Any};
  for (int d = 0; d < 8; ++d) {
    f = frameOf(r->nextFrameInfo());
    EXPECT_EQ(f.delay, d);
    EXPECT_EQ(f.dispose, expected[d]) << d;
  }
  f = frameOf(r->readNextFrame());
  // The later control extension replaces the earlier one as a whole. Its delay 8 and disposal 3
  // apply, and transparent index 0 from the first one is gone because the second names none.
  EXPECT_EQ(f.delay, 8);
  EXPECT_EQ(f.dispose, Disposal::Previous);
  EXPECT_FALSE(f.transparent);
  EXPECT_TRUE(isEnd(r->readNextFrame()));
}

TEST(GifReader, NextFrameInfoPassesOverTheFrameForGood) {
  // The two frames are filled with different indices, 0 and 3, so the buffer alone tells which of
  // them a read returned.
  const Bytes a = imageBlock(0, 0, 2, 2, 2, testing::lzwEncode({0, 0, 0, 0}, 2));
  const Bytes b = imageBlock(0, 0, 2, 2, 2, testing::lzwEncode({3, 3, 3, 3}, 2));
  auto r = openOk(withScreen().raw(a).raw(b).trailer().bytes());
  EXPECT_TRUE(frameOf(r->nextFrameInfo()).buffer.empty());
  // The read gives the second frame: asking for info uses up the frame, and its pixels cannot be
  // fetched afterwards.
  EXPECT_EQ(frameOf(r->readNextFrame()).buffer, Bytes({3, 3, 3, 3}));
  EXPECT_TRUE(isEnd(r->readNextFrame()));
  EXPECT_TRUE(isEnd(r->nextFrameInfo()));
}

TEST(GifReader, RgbaOutputThroughThePalette) {
  // Global table of 3 colours (padded to 4 entries of which the 4th is black); the local table
  // of the second frame has 2 colours. Index 5 lies beyond both.
  const Bytes global = testing::testPalette(3);
  Bytes localColours = {10, 20, 30, 40, 50, 60};
  // Index 3 is the padding entry of the global table, while 2 and 3 already lie outside the
  // two-colour local table. The same indices thus give different pixels in the two frames.
  const Bytes indices = {0, 1, 2, 3, 5, 1};
  ImageSpec withLocal;
  withLocal.width = 3;
  withLocal.height = 2;
  withLocal.minCodeSize = 3;
  withLocal.localPalette = localColours;
  withLocal.lzw = testing::lzwEncode(indices, 3);
  GifBuilder b;
  b.screen(3, 2, global);
  // The frames have different transparent indices, 0 and then 1, so a value kept from the first
  // frame would show in the second.
  b.gce(0, 0, 0).raw(imageBlock(0, 0, 3, 2, 3, testing::lzwEncode(indices, 3)));
  b.gce(0, 0, 1).image(withLocal).trailer();
  DecodeSettings s;
  s.colorOutput = ColorOutput::Rgba;
  auto r = openOk(b.bytes(), s);

  auto rgba = [](const Bytes& pal, uint8_t i, std::optional<uint8_t> t) -> Bytes {
    // The entry's third byte must lie inside the table. Index 3 needs byte 11 of 12 and gives
    // opaque black; index 5 needs byte 17 and gives four zeros, alpha included.
    if (size_t(i) * 3 + 2 >= pal.size()) return {0, 0, 0, 0};
    // A transparent pixel keeps its palette colour and has just its alpha set to 0. When `t` is
    // empty the comparison is false, and the pixel is opaque.
    return {pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2], uint8_t(t == i ? 0 : 255)};
  };
  const Bytes paddedGlobal = testing::padTable(global);
  const Bytes paddedLocal = testing::padTable(localColours);
  for (int frame = 0; frame < 2; ++frame) {
    const DecodedFrame f = frameOf(r->readNextFrame());
    ASSERT_EQ(f.buffer.size(), 24u);
    for (size_t p = 0; p < 6; ++p) {
      const Bytes want = frame == 0 ? rgba(paddedGlobal, indices[p], 0) : rgba(paddedLocal, indices[p], 1);
      EXPECT_EQ(Bytes(f.buffer.begin() + 4 * p, f.buffer.begin() + 4 * p + 4), want)
          << "frame " << frame << " pixel " << p;
    }
  }
}

TEST(GifReader, RgbaWideFramesMatchIndexedOutput) {
  // Sizes around the eight-pixel steps of the in-place widening.
  testing::TestRng rng(5);
  // The explicit element type keeps `w` a uint16_t, as the builder and the frame size take it.
  for (uint16_t w : std::initializer_list<uint16_t>{1, 7, 8, 9, 15, 16, 17, 33, 100}) {
    for (uint16_t h : std::initializer_list<uint16_t>{1, 2, 3, 9}) {
      Bytes px(size_t(w) * h);
      for (auto& p : px) p = uint8_t(rng.below(6));  // 6 of 8 entries are palette colours
      const Bytes gif =
          GifBuilder().screen(w, h, testing::testPalette(6)).gce(0, 0, 2).frame(w, h, px, 3).trailer().bytes();
      DecodeSettings s;
      s.colorOutput = ColorOutput::Rgba;
      const DecodedFrame rgba = frameOf(openOk(gif, s)->readNextFrame());
      // The same stream is decoded a second time as indices. Checking those first means that a
      // wrong colour afterwards comes from the conversion to RGBA and not from the LZW decoder.
      const DecodedFrame idx = frameOf(openOk(gif)->readNextFrame());
      ASSERT_EQ(idx.buffer, px);
      const Bytes pal = testing::padTable(testing::testPalette(6));
      ASSERT_EQ(rgba.buffer.size(), px.size() * 4);
      for (size_t i = 0; i < px.size(); ++i) {
        const uint8_t c = px[i];
        // Index 2 is the transparent one in the control extension written above. Its colour bytes
        // must still be the palette's.
        const Bytes want = {pal[3 * c], pal[3 * c + 1], pal[3 * c + 2], uint8_t(c == 2 ? 0 : 255)};
        ASSERT_EQ(Bytes(rgba.buffer.begin() + 4 * i, rgba.buffer.begin() + 4 * i + 4), want)
            << w << "x" << h << " pixel " << i;
      }
    }
  }
}

TEST(GifReader, InterlacedFramesComeBackInDisplayOrder) {
  for (ColorOutput output : {ColorOutput::IndexedPixels, ColorOutput::Rgba}) {
    // The small heights leave later passes empty: one row is a first pass alone, and up to four
    // rows have no second pass. At 19 the first pass has three rows, 0, 8 and 16.
    for (uint16_t h = 1; h <= 19; ++h) {
      const uint16_t w = 3;
      // Row y holds the value y in every pixel; the stream carries rows in pass order.
      Bytes display(size_t(w) * h), stream;
      for (uint16_t y = 0; y < h; ++y)
        for (uint16_t x = 0; x < w; ++x) display[y * w + x] = uint8_t(y);
      // The four passes of the GIF format as first row and step. For height 5 the stream carries
      // rows 0, 4, 2, 1, 3.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < h; y += step)
          stream.insert(stream.end(), display.begin() + y * w, display.begin() + (y + 1) * w);
      const Bytes gif = GifBuilder()
                            .screen(w, h, testing::testPalette(20))
                            .raw(imageBlock(0, 0, w, h, 5, testing::lzwEncode(stream, 5), true))
                            .trailer()
                            .bytes();
      DecodeSettings s;
      s.colorOutput = output;
      // Frame info describes the frame as it is stored. The decoded frame below reports false,
      // since its rows are already in display order and must not be reordered again by the caller.
      EXPECT_TRUE(frameOf(openOk(gif, s)->nextFrameInfo()).interlaced);
      const DecodedFrame f = frameOf(openOk(gif, s)->readNextFrame());
      EXPECT_FALSE(f.interlaced);
      if (output == ColorOutput::IndexedPixels) {
        EXPECT_EQ(f.buffer, display) << "height " << h;
      } else {
        ASSERT_EQ(f.buffer.size(), display.size() * 4);
        const Bytes pal = testing::padTable(testing::testPalette(20));
        for (size_t i = 0; i < display.size(); ++i)
          ASSERT_EQ(f.buffer[4 * i], pal[3 * display[i]]) << "height " << h << " pixel " << i;
      }
    }
  }
}

TEST(GifReader, LineLengthBufferSizeAndPalette) {
  const Bytes frame = imageBlock(0, 0, 10, 20, 2, testing::lzwEncode(Bytes(200, 1), 2));
  for (ColorOutput output : {ColorOutput::IndexedPixels, ColorOutput::Rgba}) {
    DecodeSettings s;
    s.colorOutput = output;
    // The stream has no colour table, so the read is bound to fail. The sizes are then checked on
    // a frame that was reached but not decoded.
    auto r = openOk(GifBuilder().screen(10, 20, std::nullopt).raw(frame).trailer().bytes(), s);
    EXPECT_EQ(r->lineLength(), 0u);
    EXPECT_EQ(r->bufferSize(), 0u);
    EXPECT_EQ(faultOf(r->palette().error()), std::optional(ReadFault::NoColorTable));
    EXPECT_EQ(faultOf(r->readNextFrame()), ReadFault::NoColorTable);
    const uint32_t bpp = output == ColorOutput::Rgba ? 4 : 1;
    // The failed frame has still become the current one: 10 pixels a line and 200 in all, times
    // four for RGBA.
    EXPECT_EQ(r->lineLength(), 10 * bpp);
    EXPECT_EQ(r->bufferSize(), 200 * bpp);
    EXPECT_TRUE(isEnd(r->readNextFrame()));
    EXPECT_EQ(r->lineLength(), 10 * bpp);  // still the last frame reached
  }
  // 65535 x 65535 x 4 taken modulo 2^32.
  DecodeSettings s;
  s.colorOutput = ColorOutput::Rgba;
  auto r = openOk(withScreen().raw(imageBlock(0, 0, 65535, 65535, 8, {})).trailer().bytes(), s);
  // Frame info is used because a read would refuse this size. The sizes can be asked for even when
  // no buffer could be made.
  EXPECT_TRUE(isFrame(r->nextFrameInfo()));
  EXPECT_EQ(r->lineLength(), 262140u);
  // 262140 * 65535 is 17,179,344,900, which leaves 4,294,443,012 in 32 bits. The test multiplies
  // in 64 bits and then narrows, so the wrapped value is expected and not an error.
  EXPECT_EQ(r->bufferSize(), uint32_t(uint64_t(262140) * 65535));
}

TEST(GifReader, PaletteFollowsTheCurrentFrame) {
  // No global table: the palette exists only while a frame with a local table is current.
  ImageSpec withLocal;
  withLocal.width = withLocal.height = 2;
  withLocal.minCodeSize = 2;
  withLocal.localPalette = testing::testPalette(4);
  withLocal.lzw = testing::lzwEncode(twoByTwo(), 2);
  auto r = openOk(GifBuilder()
                      .screen(2, 2, std::nullopt)
                      .image(withLocal)
                      .raw(imageBlock(0, 0, 2, 2, 2, testing::lzwEncode(twoByTwo(), 2)))
                      .image(withLocal)
                      .trailer()
                      .bytes());
  EXPECT_FALSE(r->globalPalette());
  // No frame is current yet, and there is no global table to fall back on.
  EXPECT_EQ(faultOf(r->palette().error()), std::optional(ReadFault::NoColorTable));
  EXPECT_EQ(frameOf(r->nextFrameInfo()).palette, testing::testPalette(4));
  EXPECT_TRUE(r->palette().ok());
  EXPECT_EQ(paletteBytes(r->palette()), testing::testPalette(4));
  EXPECT_EQ(faultOf(r->readNextFrame()), ReadFault::NoColorTable);
  // The failed frame is the current one, so the palette of the frame before it is no longer
  // offered.
  EXPECT_EQ(faultOf(r->palette().error()), std::optional(ReadFault::NoColorTable));
  // A missing table affects its own frame alone: the third frame, with a local table, reads
  // normally.
  EXPECT_EQ(frameOf(r->readNextFrame()).buffer, twoByTwo());
  EXPECT_TRUE(r->palette().ok());
}

TEST(GifReader, ZeroSizeFramesHaveEmptyBuffers) {
  for (ColorOutput output : {ColorOutput::IndexedPixels, ColorOutput::Rgba}) {
    DecodeSettings s;
    s.colorOutput = output;
    // The empty frames come with one surplus pixel or with no data at all, where a frame with
    // pixels would be "image truncated". The 2 x 2 frame behind them shows that the reader has
    // kept its place.
    auto r = openOk(withScreen()
                        .raw(imageBlock(1, 1, 0, 0, 2, testing::lzwEncode({2}, 2)))
                        .raw(imageBlock(0, 0, 7, 0, 2, {}, true))
                        .raw(imageBlock(0, 0, 0, 7, 2, {}))
                        .raw(imageBlock(0, 0, 2, 2, 2, testing::lzwEncode(twoByTwo(), 2)))
                        .trailer()
                        .bytes(),
                    s);
    for (auto [w, h] : {std::pair{0, 0}, {7, 0}, {0, 7}}) {
      const DecodedFrame f = frameOf(r->readNextFrame());
      EXPECT_EQ(f.width, w);
      EXPECT_EQ(f.height, h);
      EXPECT_TRUE(f.buffer.empty());
    }
    EXPECT_EQ(frameOf(r->readNextFrame()).buffer.size(), output == ColorOutput::Rgba ? 16u : 4u);
  }
}

TEST(GifReader, SkipFrameDecodingReturnsTheCompressedData) {
  const Bytes lzw = testing::lzwEncode(twoByTwo(), 2);
  ImageSpec s1;
  s1.width = s1.height = 2;
  s1.minCodeSize = 2;
  s1.lzw = lzw;
  s1.blockSize = 1;  // one byte per sub-block: the length bytes must all be dropped
  s1.interlaced = true;
  const Bytes gif = withScreen().gce(5, 2, 1).image(s1).trailer().bytes();
  DecodeSettings s;
  s.skipFrameDecoding = true;
  auto r = openOk(gif, s);
  DecodedFrame f = frameOf(r->readNextFrame());
  // The returned buffer is the minimum code size byte followed by the joined LZW data, which is
  // what a decoder elsewhere needs to start.
  Bytes want = {2};
  want.insert(want.end(), lzw.begin(), lzw.end());
  EXPECT_EQ(f.buffer, want);
  EXPECT_EQ(f.delay, 5);
  EXPECT_EQ(f.transparent, std::optional<uint8_t>(1));
  EXPECT_TRUE(f.interlaced);  // the data is as stored, rows not reordered
  EXPECT_TRUE(isEnd(r->readNextFrame()));

  // The limit applies to the returned bytes (the stream without the 5-byte control extension,
  // which would count against the limit itself).
  const Bytes bare = withScreen().image(s1).trailer().bytes();
  // The code size byte counts too, so the limit is the full buffer size: equal passes and one less
  // is refused. The refusal does not stick, and the next call reaches the trailer.
  s.memoryLimit = want.size();
  EXPECT_EQ(run(bare, s, "RR"), (std::vector<std::string>{"frame", "end"}));
  s.memoryLimit = want.size() - 1;
  EXPECT_EQ(run(bare, s, "RR"), (std::vector<std::string>{"image is too large", "end"}));
  s.memoryLimit = 0;
  EXPECT_EQ(run(gif, s, "RR"), (std::vector<std::string>{"frame", "end"}));
  // With the end code checked, the data must hold it.
  s.checkLzwEndCode = true;
  EXPECT_EQ(run(gif, s, "RR"), (std::vector<std::string>{"frame", "end"}));
  const Bytes noEnd = withScreen()
                          .raw(imageBlock(0, 0, 2, 2, 2, testing::lzwEncode(twoByTwo(), 2, {true, false, true})))
                          .trailer()
                          .bytes();
  // The compressed data is not handed out first and faulted later, as happens with decoded frames:
  // the check covers it before it is returned, and the fault sticks.
  EXPECT_EQ(run(noEnd, s, "RR"), (std::vector<std::string>{"no end code in lzw stream", "no end code in lzw stream"}));
  s.checkLzwEndCode = false;
  EXPECT_EQ(run(noEnd, s, "RR"), (std::vector<std::string>{"frame", "end"}));
  // Cut inside the data.
  EXPECT_EQ(run(Bytes(gif.begin(), gif.end() - 4), s, "RR"),
            (std::vector<std::string>{"unexpected end of file", "unexpected end of file"}));
}

TEST(GifReader, EndCodeHiddenBehindAFullFrameIsFound) {
  // The pixels fill the frame long before the data ends: surplus pixels, then the end code in
  // a later sub-block. Every way of reading must find it.
  Bytes px(600, 1);
  // The repeating 0, 3, 2, 1 lets the LZW table and the code width grow, so finding the end code
  // takes following the codes and not just looking at the last bytes.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7) % 4);
  const Bytes lzw = testing::lzwEncode(px, 2);
  ImageSpec spec;
  spec.width = 10;
  spec.height = 10;  // 100 of the 600 pixels
  spec.minCodeSize = 2;
  spec.lzw = lzw;
  spec.blockSize = 17;
  // The image is written twice so that the search after the first one is followed by another
  // frame, and the search after the second by the trailer.
  const Bytes gif = withScreen().image(spec).image(spec).trailer().bytes();
  DecodeSettings s;
  s.checkLzwEndCode = true;
  // These orders put a read and an info call before each other and before the final call, so the
  // end code is looked for after both kinds.
  for (const char* calls : {"RRR", "IIR", "RIR", "IRR"}) {
    EXPECT_EQ(run(gif, s, calls), (std::vector<std::string>{"frame", "frame", "end"})) << calls;
  }
  // The frame gets the first 100 pixels; the other 500 must not spill into the buffer or shift it.
  Bytes first(px.begin(), px.begin() + 100);
  EXPECT_EQ(frameOf(openOk(gif, s)->readNextFrame()).buffer, first);
}

TEST(GifReader, ManyTinyPiecesAndManyEmptyFrames) {
  // 1000 x 300 pixels in one-byte sub-blocks, then 100,000 frames without pixels: both must go
  // through in one pass (the run would time out if either were quadratic).
  testing::TestRng rng(3);
  Bytes px(300000);
  for (auto& p : px) p = uint8_t(rng.below(256));
  ImageSpec big;
  big.width = 1000;
  big.height = 300;
  // The code size here has to agree with the default in ImageSpec, because `big` does not set
  // minCodeSize itself.
  big.lzw = testing::lzwEncode(px, 8);
  big.blockSize = 1;
  GifBuilder b = withScreen(1000, 300, 256);
  b.image(big);
  const Bytes empty = imageBlock(0, 0, 0, 0, 2, testing::lzwEncode({}, 2));
  for (int i = 0; i < 100000; ++i) b.raw(empty);
  b.trailer();
  // Without the check the leftover data can be skipped by its length bytes, while with it the
  // codes are followed. Both ways have to stay linear.
  for (bool check : {false, true}) {
    DecodeSettings s;
    s.checkLzwEndCode = check;
    auto r = openOk(b.bytes(), s);
    EXPECT_EQ(frameOf(r->readNextFrame()).buffer, px);
    int frames = 0;
    while (isFrame(r->readNextFrame())) ++frames;
    // The exact count shows that no empty frame was dropped or merged. The loop would also stop at
    // a fault, and the count would then fall short.
    EXPECT_EQ(frames, 100000);
  }
}

}  // namespace
}  // namespace gifsmith::codec
