// Fuzz check of the DecodeOptions and Decoder records: settings made through the setters, a GIF
// opened by readInfo and by the constructor, then a sequence of calls on the Decoder.
//
// Input, from the front:
//   b0      bit 0 RGBA output, bit 1 check frame consistency, bit 2 check LZW end code,
//           bit 3 allow unknown blocks
//   b1, b2  the memory limit asked for, a signed 16-bit number: 0 must be refused and leave the
//           default, a negative number removes the limit (after which 16 MiB is set, so that no
//           frame asks for gigabytes), a positive one is that many bytes
//   b3      number of calls (0 to 31), then one byte per call: nextFrameInfo, readNextFrame,
//           palette, or the properties
//   rest    the GIF stream
//
// A twin decoder made with indexed output and the same limit goes through the same calls when
// the main one has RGBA output. Checked: the setters store what they must; readInfo and the
// constructor agree; failures carry their prefixes and GenericFailure; the end, once reached,
// stays; every frame has the decoder's format, its buffer empty from nextFrameInfo and exactly
// width x height x (4 or 1) bytes within the limit from readNextFrame, never interlaced from
// readNextFrame; lineLength and bufferSize describe the last frame reached; the palette is the
// frame's own or the global one; RGBA pixels are the twin's indices resolved through that
// palette with alpha 0 for the transparent index, and 0, 0, 0, 0 beyond the palette.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/objects/decoder.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::decoderstate {

inline bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Frame fields that do not depend on the colour output.
inline bool sameDescription(const Frame& a, const Frame& b) {
  return a.delay == b.delay && a.dispose == b.dispose && a.transparent == b.transparent &&
         a.needsUserInput == b.needsUserInput && a.top == b.top && a.left == b.left && a.width == b.width &&
         a.height == b.height && a.interlaced == b.interlaced && a.palette == b.palette;
}

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  FuzzInput in(bytes);
  const uint8_t flags = in.byte();
  const int16_t limit = static_cast<int16_t>(in.u16());
  const size_t calls = in.byte() % 32;
  const std::span<const uint8_t> ops = in.bytes(calls);
  const std::span<const uint8_t> gif = in.rest();

  DecodeOptions options;
  const bool rgba = (flags & 1) != 0;
  options.setColorOutput(rgba ? ColorOutput::Rgba : ColorOutput::IndexedPixels);
  options.checkFrameConsistency((flags & 2) != 0);
  options.checkLzwEndCode((flags & 4) != 0);
  options.allowUnknownBlocks((flags & 8) != 0);
  Outcome set = options.setMemoryLimit(limit);
  if (limit == 0) {
    v.expect(!set.ok() && set.error().status == Status::InvalidArg &&
                 set.error().reason == "Limit must be a positive non-zero integer",
             "a limit of 0 was not refused");
    v.expect(options.settings.memoryLimit == 50'000'000, "a refused limit changed the stored one");
  } else if (limit < 0) {
    v.expect(set.ok() && options.settings.memoryLimit == 0, "a negative limit did not remove the limit");
    (void)options.setMemoryLimit(16 << 20);
  } else {
    v.expect(set.ok() && options.settings.memoryLimit == uint64_t(limit), "a positive limit was not stored");
  }
  v.expect((options.settings.colorOutput == codec::ColorOutput::Rgba) == rgba, "colour output not stored");
  if (v.failed()) return v.text();
  const uint64_t memoryLimit = options.settings.memoryLimit;

  const ByteView data{gif.data(), gif.size()};
  Result<std::unique_ptr<Decoder>> opened = options.readInfo(data);
  Result<std::unique_ptr<Decoder>> constructed = Decoder::construct(data, OptRef<DecodeOptions>{&options});
  v.expect(opened.ok() == constructed.ok(), "readInfo and the constructor disagree");
  if (!opened.ok()) {
    v.expect(opened.error().status == Status::GenericFailure &&
                 startsWith(opened.error().reason, "Failed to create a GIF decoder: "),
             "an open failure lacks its prefix",
             opened.error().reason);
    if (!constructed.ok()) {
      v.expect(constructed.error().reason == opened.error().reason, "open failures differ");
    }
    return v.text();
  }
  if (!constructed.ok()) return v.text();
  Decoder& d = *opened.value();
  Decoder& other = *constructed.value();
  v.expect(d.getWidth() == other.getWidth() && d.getHeight() == other.getHeight() &&
               d.getBgColor() == other.getBgColor() && d.getLoops() == other.getLoops(),
           "readInfo and the constructor read different screens");

  std::unique_ptr<Decoder> twin;
  if (rgba) {
    DecodeOptions indexed = options;
    indexed.setColorOutput(ColorOutput::IndexedPixels);
    Result<std::unique_ptr<Decoder>> t = indexed.readInfo(data);
    if (!v.expect(t.ok(), "the indexed twin refused the stream")) return v.text();
    twin = std::move(t.value());
  }

  const size_t bpp = rgba ? 4 : 1;
  const std::optional<ByteView> global = d.getGlobalPalette();
  v.expect(d.getLineLength() == 0 && d.getBufferSize() == 0, "lineLength or bufferSize before the first frame");
  std::optional<std::vector<uint8_t>> currentLocal;  // of the last frame reached
  bool reachedFrame = false, ended = false, failed = false;
  uint32_t lineLength = 0, bufferSize = 0;

  for (size_t n = 0; n < ops.size() && !v.failed(); ++n) {
    const int op = ops[n] % 4;
    const std::string at = "call " + std::to_string(n);
    if (op == 0 || op == 1) {
      const bool withPixels = op == 1;
      Result<std::unique_ptr<Frame>> r = withPixels ? d.readNextFrame() : d.nextFrameInfo();
      Result<std::unique_ptr<Frame>> t = Result<std::unique_ptr<Frame>>(std::unique_ptr<Frame>());
      if (twin) t = withPixels ? twin->readNextFrame() : twin->nextFrameInfo();
      if (!r.ok()) {
        v.expect(r.error().status == Status::GenericFailure &&
                     startsWith(r.error().reason, "Failed to get next frame info: "),
                 "a frame failure lacks its prefix",
                 r.error().reason);
        v.expect(!ended || failed, "a call after the end failed", at);
        // Past a failure nothing about the position is promised; the twin is not compared again.
        failed = true;
        twin.reset();
        continue;
      }
      if (!r.value()) {
        if (!failed) ended = true;
        if (twin && !failed) v.expect(t.ok() && !t.value(), "the twin did not end with the decoder", at);
        continue;
      }
      v.expect(!ended || failed, "a frame after the end", at);
      const Frame& f = *r.value();
      reachedFrame = true;
      currentLocal = f.palette;
      lineLength = uint32_t(f.width) * uint32_t(bpp);
      bufferSize = uint32_t(uint64_t(lineLength) * f.height);
      v.expect(f.format == (rgba ? PixelFormat::Rgba : PixelFormat::Indexed), "frame format", at);
      v.expect(!f.speed, "a decoded frame has a speed", at);
      const size_t pixels = size_t{f.width} * f.height;
      if (withPixels) {
        v.expect(f.buffer.size() == pixels * bpp, "pixel buffer size", at);
        v.expect(memoryLimit == 0 || f.buffer.size() <= memoryLimit, "pixels beyond the memory limit", at);
        v.expect(!f.interlaced, "readNextFrame returned an interlaced frame", at);
      } else {
        v.expect(f.buffer.empty(), "nextFrameInfo returned pixels", at);
      }
      if (twin) {
        if (!v.expect(t.ok() && t.value(), "the indexed twin did not return the frame", at)) break;
        const Frame& g = *t.value();
        v.expect(sameDescription(f, g), "the twin's frame description differs", at);
        if (withPixels && g.buffer.size() == pixels && f.buffer.size() == 4 * pixels) {
          const uint8_t* table = f.palette ? f.palette->data() : global ? global->data : nullptr;
          const size_t entries = f.palette ? f.palette->size() / 3 : global ? global->size / 3 : 0;
          for (size_t i = 0; i < pixels && !v.failed(); ++i) {
            const uint8_t idx = g.buffer[i];
            const uint8_t* px = &f.buffer[4 * i];
            if (idx < entries) {
              const uint8_t alpha = f.transparent == idx ? 0 : 255;
              v.expect(px[0] == table[3 * idx] && px[1] == table[3 * idx + 1] && px[2] == table[3 * idx + 2] &&
                           px[3] == alpha,
                       "RGBA pixel is not its index resolved through the palette",
                       at + " pixel " + std::to_string(i));
            } else {
              v.expect(px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0,
                       "pixel beyond the palette not 0, 0, 0, 0",
                       at + " pixel " + std::to_string(i));
            }
          }
        }
      }
      if (!failed) {
        v.expect(d.getLineLength() == lineLength && d.getBufferSize() == bufferSize,
                 "lineLength or bufferSize do not describe the frame",
                 at);
      }
    } else if (op == 2) {
      Result<ByteView> p = d.getPalette();
      if (failed) continue;  // the current frame may be one the failed call half read
      const bool expectPalette = (reachedFrame && currentLocal) || global;
      v.expect(p.ok() == expectPalette, "palette present or missing wrongly", at);
      if (p.ok() && expectPalette) {
        const std::vector<uint8_t> got = p.value().copy();
        const std::vector<uint8_t> want = reachedFrame && currentLocal ? *currentLocal : global->copy();
        v.expect(got == want, "palette is neither the frame's nor the global one", at);
      } else if (!p.ok()) {
        v.expect(p.error().reason == "Failed to get the palette: no color table available for current frame",
                 "palette failure text",
                 p.error().reason);
      }
    } else {
      v.expect(d.getWidth() == other.getWidth() && d.getHeight() == other.getHeight(), "screen size changed", at);
      const int32_t loops = d.getLoops();
      v.expect(loops >= -32768 && loops <= 32767, "loops outside 16 bits", at);
      v.expect(!global || global->size % 3 == 0, "global palette not whole colours", at);
      if (const std::optional<uint8_t> bg = d.getBgColor(); bg && global) {
        v.expect(*bg < global->size / 3, "background index beyond the global palette", at);
      }
      if (!failed) {
        v.expect(d.getLineLength() == lineLength && d.getBufferSize() == bufferSize,
                 "lineLength or bufferSize changed without a frame",
                 at);
      }
    }
  }
  return v.text();
}

}  // namespace gifsmith::fuzz::decoderstate
