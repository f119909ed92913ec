// Fuzz check of the GIF reader.
//
// The input is a GIF stream followed by four settings bytes (inputs shorter than four bytes
// are all stream, with settings bytes of 0):
//   s0  bit 0 RGBA output, bit 1 check frame consistency, bit 2 skip frame decoding,
//       bit 3 check LZW end code, bit 4 allow unknown blocks
//   s1, s2  memory limit code v = s1 | s2 << 8: 0 the default 50,000,000; 1 to 32766 that many
//       bytes; 32767 no limit at all, as long as no frame of the stream needs more than
//       32 MiB (a 65535 x 65535 frame would ask for gigabytes; such streams get a limit of
//       32 MiB instead); 32768 and up (v - 32767) KiB, so up to 32 MiB.
//   s3  which method the mixed reader uses for each frame (bit i % 8 set: readNextFrame)
//
// Four readers go through the stream in step: A reads every frame with readNextFrame, B with
// nextFrameInfo, C mixes the two, and D reads like A with the other colour output. Frames
// are independent of how the frames before them were read, so while B keeps returning
// frames, A, C and D must return the same descriptions, C the same pixels as A, and D the
// same pixels as A in its other form; A and D may only fail where decoding pixels can fail.
// Where B first stops (end or failure), all must stop the same way. Every reader is then
// driven a few calls further, where nothing is compared but nothing may go wrong either.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/codec/gif_reader.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::reader {

using codec::ColorOutput;
using codec::DecodedFrame;
using codec::DecodeSettings;
using codec::FrameRead;
using codec::GifReader;
using codec::ReadFault;

struct Setup {
  std::span<const uint8_t> stream;
  DecodeSettings settings;
  uint8_t pattern = 0;
};

inline constexpr uint32_t kNoLimitCode = 0x7FFF;
inline constexpr uint64_t kLargestUnlimitedFrame = uint64_t(32) << 20;

inline uint64_t memoryLimitFromCode(uint32_t v) {
  if (v == 0) return 50'000'000;
  if (v == kNoLimitCode) return 0;
  if (v < 0x8000) return v;
  return uint64_t(v - 0x7FFF) << 10;
}

// The largest RGBA frame of the stream, as nextFrameInfo sees the frames (up to its first
// failure), so that the run without a limit can be bounded.
inline uint64_t largestFrame(std::span<const uint8_t> stream, const DecodeSettings& settings) {
  auto opened = GifReader::open(std::vector<uint8_t>(stream.begin(), stream.end()), settings);
  uint64_t largest = 0;
  if (!opened.ok()) return 0;
  for (size_t i = 0; i < stream.size() / 11 + 2; ++i) {
    const FrameRead r = opened.value()->nextFrameInfo();
    if (!isFrame(r)) break;
    largest = std::max(largest, uint64_t((*r.value()).width) * (*r.value()).height * 4);
  }
  // The run may read past a failure that stops nextFrameInfo here (a failed block is read
  // again by the next call, and readNextFrame and nextFrameInfo pass over image data apart), so
  // every byte that could start an image descriptor counts too: a stray one only gives the run
  // a limit it did not need.
  for (size_t i = 0; i + 9 <= stream.size(); ++i) {
    if (stream[i] != 0x2C) continue;
    const uint64_t w = stream[i + 5] | uint64_t{stream[i + 6]} << 8;
    const uint64_t h = stream[i + 7] | uint64_t{stream[i + 8]} << 8;
    largest = std::max(largest, w * h * 4);
  }
  return largest;
}

inline Setup parseSetup(std::span<const uint8_t> bytes) {
  Setup s;
  uint8_t tail[4] = {0, 0, 0, 0};
  s.stream = bytes;
  if (bytes.size() >= 4) {
    s.stream = bytes.first(bytes.size() - 4);
    std::memcpy(tail, bytes.data() + bytes.size() - 4, 4);
  }
  s.settings.colorOutput = (tail[0] & 1) ? ColorOutput::Rgba : ColorOutput::IndexedPixels;
  s.settings.checkFrameConsistency = (tail[0] & 2) != 0;
  s.settings.skipFrameDecoding = (tail[0] & 4) != 0;
  s.settings.checkLzwEndCode = (tail[0] & 8) != 0;
  s.settings.allowUnknownBlocks = (tail[0] & 16) != 0;
  s.settings.memoryLimit = memoryLimitFromCode(tail[1] | uint32_t{tail[2]} << 8);
  s.pattern = tail[3];
  if (s.settings.memoryLimit == 0 && largestFrame(s.stream, s.settings) > kLargestUnlimitedFrame) {
    s.settings.memoryLimit = kLargestUnlimitedFrame;
  }
  return s;
}

inline const char* kindName(const FrameRead& r) { return isFrame(r) ? "frame" : isEnd(r) ? "end" : "failed"; }

inline std::string describe(const FrameRead& r) {
  std::string s = kindName(r);
  if (!r.ok()) s += " \"" + std::string(reasonOf(r)) + "\"";
  return s;
}

// Faults that only decoding a frame's pixels (or collecting its compressed data) can raise;
// nextFrameInfo meets the same data only on its next call.
inline bool isDecodingFault(ReadFault f) {
  return f == ReadFault::TooLarge || f == ReadFault::InvalidLzwCode || f == ReadFault::ImageTruncated ||
         f == ReadFault::NoEndCode || f == ReadFault::UnexpectedEof;
}

inline bool sameDescription(const DecodedFrame& a, const DecodedFrame& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height && a.palette == b.palette &&
         a.delay == b.delay && a.dispose == b.dispose && a.transparent == b.transparent &&
         a.needsUserInput == b.needsUserInput;
}

inline bool sameRead(const FrameRead& a, const FrameRead& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return faultOf(a) == faultOf(b);
  if (isEnd(a) || isEnd(b)) return isEnd(a) && isEnd(b);
  const DecodedFrame& fa = *a.value();
  const DecodedFrame& fb = *b.value();
  return sameDescription(fa, fb) && fa.interlaced == fb.interlaced && fa.buffer == fb.buffer;
}

class Run {
 public:
  Run(std::span<const uint8_t> stream, const DecodeSettings& settings)
      : settings_(settings), opened_(GifReader::open(std::vector<uint8_t>(stream.begin(), stream.end()), settings)) {}

  GifReader* reader() const { return opened_.ok() ? opened_.value().get() : nullptr; }
  const Result<std::unique_ptr<GifReader>>& opened() const { return opened_; }
  const DecodeSettings& settings() const { return settings_; }
  bool stopped() const { return stopped_; }

  // One call; checks what must hold of any single result. Stops the run at the end, or
  // after four failures in a row once `mayGiveUp` (a failing call may fail again forever).
  FrameRead step(bool withPixels, bool mayGiveUp, Verdict& v) {
    FrameRead r = withPixels ? reader()->readNextFrame() : reader()->nextFrameInfo();
    checkResult(r, withPixels, v);
    if (isEnd(r)) {
      stopped_ = true;
    } else if (!r.ok()) {
      if (++failuresInARow_ >= 4 && mayGiveUp) stopped_ = true;
    } else {
      failuresInARow_ = 0;
    }
    return r;
  }

 private:
  void checkResult(const FrameRead& r, bool withPixels, Verdict& v) {
    GifReader& g = *reader();
    const bool rgba = settings_.colorOutput == ColorOutput::Rgba;
    if (isEnd(r)) {
      // The end repeats, and the current frame stays what it was.
      v.expect(isEnd(g.nextFrameInfo()), "the end did not repeat");
    }
    if (!isFrame(r)) return;
    const DecodedFrame& f = (*r.value());
    const uint32_t line = uint32_t(f.width) * (rgba ? 4 : 1);
    v.expect(g.lineLength() == line, "lineLength does not describe the frame");
    v.expect(g.bufferSize() == uint32_t(uint64_t(line) * f.height), "bufferSize does not describe the frame");
    v.expect(static_cast<uint8_t>(f.dispose) <= 3, "disposal outside 0 to 3");
    if (f.palette) {
      const size_t n = f.palette->size();
      v.expect(n >= 6 && n <= 768 && n % 3 == 0 && ((n / 3) & (n / 3 - 1)) == 0,
               "local palette of a bad size",
               std::to_string(n));
    }
    const Result<std::span<const uint8_t>> p = g.palette();
    const auto& expected = f.palette ? f.palette : g.globalPalette();
    if (expected) {
      v.expect(p.ok() && std::equal(p.value().begin(), p.value().end(), expected->begin(), expected->end()),
               "palette is not the frame's local or the global one");
    } else {
      v.expect(false, "a frame was returned with no colour table at all");
    }
    const uint64_t limit = settings_.memoryLimit;
    if (!withPixels) {
      v.expect(f.buffer.empty(), "nextFrameInfo returned pixels");
    } else if (settings_.skipFrameDecoding) {
      v.expect(!f.buffer.empty() && f.buffer[0] >= 1 && f.buffer[0] <= 11,
               "compressed data does not start with a minimum code size");
      v.expect(limit == 0 || f.buffer.size() <= limit, "compressed data larger than the memory limit");
    } else {
      const uint64_t size = uint64_t(f.width) * f.height * (rgba ? 4 : 1);
      v.expect(f.buffer.size() == size,
               "pixel buffer of the wrong size",
               std::to_string(f.buffer.size()) + " vs " + std::to_string(size));
      v.expect(limit == 0 || size <= limit, "a frame larger than the memory limit was returned");
      v.expect(!f.interlaced, "readNextFrame left the interlace flag set");
    }
  }

  DecodeSettings settings_;
  Result<std::unique_ptr<GifReader>> opened_;
  bool stopped_ = false;
  int failuresInARow_ = 0;
};

// The RGBA form of indexed pixels through `palette`, as the reader's RGBA output gives it.
inline bool rgbaMatchesIndices(const std::vector<uint8_t>& indices, const std::vector<uint8_t>& rgba,
                               const std::vector<uint8_t>& palette, std::optional<uint8_t> transparent) {
  if (rgba.size() != indices.size() * 4) return false;
  const size_t colours = palette.size() / 3;
  for (size_t i = 0; i < indices.size(); ++i) {
    const uint8_t k = indices[i];
    uint8_t want[4] = {0, 0, 0, 0};
    if (k < colours) {
      want[0] = palette[3 * k];
      want[1] = palette[3 * k + 1];
      want[2] = palette[3 * k + 2];
      want[3] = transparent && *transparent == k ? 0 : 255;
    }
    if (std::memcmp(&rgba[4 * i], want, 4) != 0) return false;
  }
  return true;
}

inline void checkOpen(const Run& run, std::span<const uint8_t> stream, Verdict& v) {
  const GifReader* g = run.reader();
  if (!g) return;
  v.expect(stream.size() >= 13, "opened a stream shorter than its screen descriptor");
  if (stream.size() < 13) return;
  v.expect(g->width() == (stream[6] | stream[7] << 8) && g->height() == (stream[8] | stream[9] << 8),
           "screen size differs from the descriptor");
  const bool hasGlobal = (stream[10] & 0x80) != 0;
  v.expect(g->globalPalette().has_value() == hasGlobal, "global palette presence differs from the flags");
  if (hasGlobal) {
    v.expect(g->globalPalette()->size() == size_t(3) << ((stream[10] & 7) + 1), "global palette of a bad size");
    const bool valid = stream[11] < g->globalPalette()->size() / 3;
    v.expect(g->backgroundColor() == (valid ? std::optional<uint8_t>(stream[11]) : std::nullopt),
             "background colour rule");
  } else {
    v.expect(g->backgroundColor() == std::optional<uint8_t>(stream[11]), "background colour without a table");
  }
  v.expect(g->lineLength() == 0 && g->bufferSize() == 0, "a fresh reader describes a frame");
  const Result<std::span<const uint8_t>> p = g->palette();
  v.expect(hasGlobal ? p.ok() : codec::faultOf(p.error()) == ReadFault::NoColorTable, "palette of a fresh reader");
}

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  const Setup setup = parseSetup(bytes);
  DecodeSettings other = setup.settings;
  other.colorOutput = setup.settings.colorOutput == ColorOutput::Rgba ? ColorOutput::IndexedPixels : ColorOutput::Rgba;

  Run a(setup.stream, setup.settings), b(setup.stream, setup.settings), c(setup.stream, setup.settings),
      d(setup.stream, other);
  Run* runs[] = {&a, &b, &c, &d};
  for (Run* r : runs) {
    const bool same =
        (r->reader() != nullptr) == (a.reader() != nullptr) &&
        (a.reader() != nullptr || codec::faultOf(r->opened().error()) == codec::faultOf(a.opened().error()));
    v.expect(same, "opening differs between readers of the same stream");
  }
  if (!a.reader() || v.failed()) return v.text();
  checkOpen(a, setup.stream, v);
  checkOpen(d, setup.stream, v);

  // Enough calls for every frame the stream can hold (each takes at least 12 bytes), and a
  // few to go on after a failure.
  const size_t maxCalls = setup.stream.size() / 11 + 8;
  bool aligned = true;  // B has returned only frames so far
  const bool aIsRgba = setup.settings.colorOutput == ColorOutput::Rgba;
  const uint64_t limit = setup.settings.memoryLimit;
  for (size_t i = 0; i < maxCalls && !v.failed(); ++i) {
    if (a.stopped() && b.stopped() && c.stopped() && d.stopped()) break;
    const bool cReads = (setup.pattern >> (i % 8)) & 1;
    std::optional<FrameRead> ra, rb, rc, rd;
    // While B returns frames the others cannot be stuck: a failure of theirs is then a
    // decoding failure of one frame, and the next call moves on to the next frame.
    const bool mayGiveUp = !aligned;
    if (!a.stopped()) ra = a.step(true, mayGiveUp, v);
    if (!b.stopped()) rb = b.step(false, mayGiveUp, v);
    if (!c.stopped()) rc = c.step(cReads, mayGiveUp, v);
    if (!d.stopped()) rd = d.step(true, mayGiveUp, v);
    if (!aligned) continue;
    if (!ra || !rb || !rc || !rd) {
      // B still returns frames, so no reader may have stopped.
      v.expect(false, "a reader stopped while the frame-info reader still returned frames");
      break;
    }
    const std::string at = "frame call " + std::to_string(i) + ": ";
    if (!isFrame(*rb)) {
      // Where B stops, every reader stops the same way.
      v.expect(sameRead(*ra, *rb),
               "readNextFrame stopped differently from nextFrameInfo",
               at + describe(*ra) + " vs " + describe(*rb));
      v.expect(sameRead(*rc, *rb), "the mixed reader stopped differently", at + describe(*rc) + " vs " + describe(*rb));
      v.expect(sameRead(*rd, *rb),
               "the other colour output stopped differently",
               at + describe(*rd) + " vs " + describe(*rb));
      aligned = false;
      continue;
    }
    const DecodedFrame& info = (*rb->value());
    const uint64_t pixels = uint64_t(info.width) * info.height;
    for (const auto* r : {&*ra, &*rd}) {
      const bool rgba = (r == &*ra) == aIsRgba;
      if (isFrame(*r)) {
        v.expect(
            sameDescription((*r->value()), info), "readNextFrame and nextFrameInfo describe a frame differently", at);
        v.expect((*r->value()).interlaced == (setup.settings.skipFrameDecoding && info.interlaced),
                 "interlace flag of readNextFrame");
      } else {
        v.expect(!r->ok() && faultOf(*r) && isDecodingFault(*faultOf(*r)),
                 "readNextFrame failed where nextFrameInfo read a frame",
                 at + describe(*r));
        if (!r->ok() && faultOf(*r) == ReadFault::TooLarge && !setup.settings.skipFrameDecoding) {
          v.expect(limit != 0 && pixels * (rgba ? 4 : 1) > limit, "image is too large within the limit", at);
        }
        if (!setup.settings.skipFrameDecoding && pixels == 0) {
          v.expect(false, "a frame without pixels failed to decode", at + describe(*r));
        }
      }
    }
    v.expect(sameRead(*rc, cReads ? *ra : *rb),
             "the mixed reader differs from the plain one",
             at + describe(*rc) + (cReads ? " (readNextFrame)" : " (nextFrameInfo)"));
    if (isFrame(*ra) && isFrame(*rd)) {
      if (setup.settings.skipFrameDecoding) {
        v.expect((*ra->value()).buffer == (*rd->value()).buffer, "compressed data depends on the colour output", at);
      } else {
        const auto& indexed = aIsRgba ? (*rd->value()) : (*ra->value());
        const auto& rgba = aIsRgba ? (*ra->value()) : (*rd->value());
        const auto& palette = info.palette ? *info.palette : *a.reader()->globalPalette();
        v.expect(rgbaMatchesIndices(indexed.buffer, rgba.buffer, palette, info.transparent),
                 "RGBA output is not the indexed output through the palette",
                 at);
      }
    }
  }
  return v.text();
}

}  // namespace gifsmith::fuzz::reader
