// Fuzz check of the writing side: colour reduction, LZW compression and the GIF writer, read
// back by our reader.
//
// The input is consumed from the front as a plan: screen size, global palette, loop count,
// then up to four frames, each given as palette indices, RGBA or RGB pixels with few colours
// (the exact palette) or many (NeuQuant), with random placement, timing, transparency and an
// optional local palette. Pixel data comes from a generator seeded by the input, so short
// inputs still make whole images. Checked: the reduction's palette, indices and transparent
// index against the pixels; the writer's refusals (and that a refusal writes nothing); and
// that reading the stream back gives every accepted frame with exactly its indices.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/messages.h"
#include "core/codec/gif_reader.h"
#include "core/codec/gif_writer.h"
#include "core/codec/lzw_encoder.h"
#include "core/codec/rgba_to_indexed.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::roundtrip {

using codec::IndexedFrame;

// A palette of 0 to 256 whole colours, or now and then any byte length up to 800 (partial
// colours and too many colours included).
inline std::vector<uint8_t> makePalette(FuzzInput& in, Mixer& mix) {
  const uint8_t mode = in.byte();
  size_t bytes;
  if (mode < 16) {
    bytes = 0;
  } else if (mode < 40) {
    bytes = in.u16() % 801;
  } else {
    bytes = 3 * (1 + size_t{in.byte()});
  }
  std::vector<uint8_t> p(bytes);
  for (auto& b : p) b = static_cast<uint8_t>(mix.next());
  return p;
}

// The colour table as written: the whole colours padded with black to 2^(N+1) entries.
inline std::vector<uint8_t> writtenTable(const std::vector<uint8_t>& palette) {
  const size_t colours = palette.size() / 3;
  const size_t entries = size_t{2} << codec::colorTableSizeCode(colours);
  std::vector<uint8_t> table(3 * entries, 0);
  std::copy_n(palette.begin(), 3 * colours, table.begin());
  return table;
}

struct Pixels {
  std::vector<uint8_t> bytes;
  int bytesPerPixel = 4;
};

// RGBA or RGB pixels drawn from `colours` colours, or all random when `colours` is 0. Alpha is
// 255, or (mixed) a choice of 0, 255 and other values.
inline Pixels makePixels(size_t count, int bytesPerPixel, uint32_t colours, uint8_t alphaMode, Mixer& mix) {
  Pixels p;
  p.bytesPerPixel = bytesPerPixel;
  p.bytes.resize(count * bytesPerPixel);
  std::vector<uint32_t> set(colours);
  for (auto& c : set) c = static_cast<uint32_t>(mix.next());
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = colours ? set[mix.next() % colours] : static_cast<uint32_t>(mix.next());
    uint8_t* q = &p.bytes[i * bytesPerPixel];
    q[0] = uint8_t(c), q[1] = uint8_t(c >> 8), q[2] = uint8_t(c >> 16);
    if (bytesPerPixel == 4) {
      switch (alphaMode % 4) {
        case 0: q[3] = 255; break;
        case 1: q[3] = uint8_t(c >> 24) < 64 ? 0 : 255; break;
        case 2: q[3] = uint8_t(c >> 24); break;
        default: q[3] = (mix.next() & 7) == 0 ? 0 : uint8_t(c >> 24) | 1; break;
      }
    }
  }
  return p;
}

// Checks the reduction of `px` against the pixels themselves.
inline void checkReduction(const Result<IndexedFrame>& r, const Pixels& px, uint16_t w, uint16_t h, Verdict& v) {
  if (!v.expect(r.ok(), "reduction refused valid pixels", r.ok() ? "" : r.error().reason)) return;
  const IndexedFrame& f = r.value();
  const size_t count = size_t{w} * h;
  v.expect(f.width == w && f.height == h && f.indices.size() == count, "reduced frame has the wrong shape");
  if (!v.expect(f.palette.has_value(), "reduced frame without palette")) return;
  const int bpp = px.bytesPerPixel;
  auto key = [&](size_t i) {
    const uint8_t* p = &px.bytes[i * bpp];
    const bool clear = bpp == 4 && p[3] == 0;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | (clear ? 0u : 255u);
  };
  std::set<uint32_t> distinct;
  std::optional<size_t> lastClear;
  for (size_t i = 0; i < count; ++i) {
    distinct.insert(key(i));
    if ((key(i) & 0xFF) == 0) lastClear = i;
  }
  const std::vector<uint8_t>& pal = *f.palette;
  if (distinct.size() <= 256) {
    // Exact: one entry per distinct colour, ascending, and every pixel indexes its own colour.
    v.expect(pal.size() == 3 * distinct.size(),
             "exact palette has the wrong number of colours",
             std::to_string(pal.size() / 3) + " vs " + std::to_string(distinct.size()));
    if (v.failed()) return;
    size_t e = 0;
    for (uint32_t k : distinct) {
      v.expect(pal[3 * e] == (k >> 24) && pal[3 * e + 1] == uint8_t(k >> 16) && pal[3 * e + 2] == uint8_t(k >> 8),
               "exact palette is not the sorted distinct colours");
      ++e;
    }
    const std::vector<uint32_t> sorted(distinct.begin(), distinct.end());
    for (size_t i = 0; i < count && !v.failed(); ++i) {
      const size_t idx = f.indices[i];
      const auto pos = std::lower_bound(sorted.begin(), sorted.end(), key(i)) - sorted.begin();
      v.expect(idx == size_t(pos), "pixel does not index its own colour", std::to_string(i));
    }
  } else {
    v.expect(pal.size() == 768, "quantised palette is not 256 colours");
  }
  if (lastClear) {
    v.expect(f.transparent == f.indices[*lastClear], "transparent index is not that of the last clear pixel");
  } else {
    v.expect(!f.transparent, "transparent index without a clear pixel");
  }
}

// The compressed data of appendImageData, sub-block framing removed, equals appendCodeStream's,
// and the minimum code size is max(2, bit length of the largest index).
// One encoder serves every frame of a run, as in the writer (its code table must come back
// clean after each image).
inline void checkLzwFraming(codec::LzwEncoder& encoder, const std::vector<uint8_t>& indices, Verdict& v) {
  std::vector<uint8_t> framed, raw;
  encoder.appendImageData(indices.data(), indices.size(), framed);
  const uint8_t size = encoder.appendCodeStream(indices.data(), indices.size(), raw);
  const uint8_t largest = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
  const uint8_t expected = static_cast<uint8_t>(std::max(2, int(std::bit_width(largest))));
  v.expect(size == expected && !framed.empty() && framed[0] == expected, "LZW minimum code size");
  std::vector<uint8_t> joined;
  size_t p = 1;
  while (p < framed.size() && framed[p] != 0) {
    const size_t n = framed[p];
    v.expect(p + 1 + n <= framed.size(), "sub-block runs past the image data");
    if (p + 1 + n > framed.size()) return;
    v.expect(n == 255 || framed[p + 1 + n] == 0, "a short sub-block before the last");
    joined.insert(joined.end(), framed.begin() + p + 1, framed.begin() + p + 1 + n);
    p += 1 + n;
  }
  v.expect(p + 1 == framed.size(), "image data does not end with its terminator");
  v.expect(joined == raw, "framed and plain code streams differ");
}

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  FuzzInput in(bytes);
  Mixer mix(in.u32());
  const uint16_t screenWidth = in.u16(), screenHeight = in.u16();
  std::vector<uint8_t> global = makePalette(in, mix);
  const int16_t repeat = static_cast<int16_t>(in.u16());

  std::vector<uint8_t> out;
  codec::GifWriter writer;
  Outcome started = writer.start(out, screenWidth, screenHeight, global);
  if (global.size() > codec::kMaxPaletteBytes) {
    v.expect(!started.ok() && started.error().reason == messages::kTooManyColors && out.empty(),
             "an oversized global palette was not refused cleanly");
    global.clear();
    started = writer.start(out, screenWidth, screenHeight, global);
  }
  if (!v.expect(started.ok(), "start refused a valid palette")) return v.text();
  v.expect(writer.hasGlobalPalette() == (global.size() >= 3), "hasGlobalPalette");
  codec::GifWriter::writeLooping(out, repeat);

  std::vector<IndexedFrame> written;
  codec::LzwEncoder encoder;
  const int frames = 1 + in.byte() % 4;
  for (int n = 0; n < frames && !v.failed(); ++n) {
    const uint8_t kind = in.byte() % 5;
    uint16_t w = static_cast<uint16_t>(in.inRange(0, 64));
    const uint16_t h = static_cast<uint16_t>(in.inRange(0, 64));
    if (in.byte() >= 224) w = static_cast<uint16_t>(in.inRange(0, 320));
    const size_t count = size_t{w} * h;

    IndexedFrame frame;
    if (kind == 0) {
      frame.width = w;
      frame.height = h;
      const uint8_t mask = in.byte();
      frame.indices.resize(count);
      for (auto& i : frame.indices) i = static_cast<uint8_t>(mix.next() & mask);
      if (in.flag()) frame.transparent = in.byte();
    } else {
      const int bpp = kind <= 2 ? 4 : 3;
      const bool many = kind == 2 || kind == 4;
      uint32_t colours = many ? 0 : 1 + in.byte();
      if (!many && in.byte() >= 192) colours = 200 + in.byte() % 100;  // around the 256 boundary
      const Pixels px = makePixels(count, bpp, colours, in.byte(), mix);
      const uint8_t speedByte = in.byte();
      const int speed = speedByte == 255 ? 0 : speedByte == 254 ? 31 : 1 + speedByte % 30;
      const bool shortBuffer = in.byte() == 255 && !px.bytes.empty();
      std::span<const uint8_t> data(px.bytes);
      if (shortBuffer) data = data.first(data.size() - 1);
      Result<IndexedFrame> r =
          bpp == 4 ? codec::rgbaToIndexed(w, h, data, speed) : codec::rgbToIndexed(w, h, data, speed);
      if (speed < 1 || speed > 30) {
        v.expect(!r.ok() && r.error().reason == messages::kSpeedRange, "speed outside 1-30 not refused");
        continue;
      }
      if (shortBuffer) {
        v.expect(!r.ok() && r.error().reason.rfind("Frame buffer holds ", 0) == 0,
                 "short pixel buffer not refused",
                 r.ok() ? "" : r.error().reason);
        continue;
      }
      checkReduction(r, px, w, h, v);
      if (v.failed() || !r.ok()) break;
      if (bpp == 3) v.expect(!r.value().transparent, "RGB pixels gave a transparent index");
      frame = std::move(r.value());
    }
    frame.left = in.u16();
    frame.top = in.u16();
    frame.delay = in.u16();
    frame.dispose = static_cast<codec::Disposal>(in.byte() % 4);
    frame.needsUserInput = in.flag();
    const uint8_t paletteChoice = in.byte();
    if (paletteChoice < 64) {
      frame.palette = makePalette(in, mix);  // a frame palette replaces the computed one
    } else if (paletteChoice < 96 && kind != 0) {
      frame.palette.reset();  // written against the global table
    }
    const bool extraIndex = in.byte() == 255;
    if (extraIndex) frame.indices.push_back(0);
    checkLzwFraming(encoder, frame.indices, v);

    const char* expected = nullptr;
    if (frame.palette && frame.palette->size() > codec::kMaxPaletteBytes)
      expected = messages::kTooManyColors;
    else if (!frame.palette && !writer.hasGlobalPalette())
      expected = messages::kPaletteRequired;
    else if (extraIndex)
      expected = messages::kIndicesSizeMismatch;
    const std::vector<uint8_t> before = out;
    const Outcome refusal = writer.writeFrame(out, frame);
    const char* got = refusal.ok() ? nullptr : refusal.error().reason.c_str();
    const bool same = (got == nullptr) == (expected == nullptr) && (!got || std::strcmp(got, expected) == 0);
    v.expect(same,
             "writeFrame's refusal differs",
             std::string(got ? got : "accepted") + " vs " + (expected ? expected : "accepted"));
    if (got) {
      v.expect(out == before, "a refused frame changed the stream");
    } else {
      written.push_back(std::move(frame));
    }
  }
  if (v.failed()) return v.text();

  // Read it all back.
  out.push_back(0x3B);
  codec::DecodeSettings settings;
  settings.memoryLimit = 0;
  settings.checkLzwEndCode = true;
  for (int pass = 0; pass < 2 && !v.failed(); ++pass) {
    const bool withPixels = pass == 0;
    auto opened = codec::GifReader::open(out, settings);
    if (!v.expect(opened.ok(), "our reader refused our stream", opened.ok() ? "" : opened.error().reason)) break;
    codec::GifReader& g = *opened.value();
    v.expect(g.width() == screenWidth && g.height() == screenHeight, "screen size read back");
    v.expect(g.globalPalette() == writtenTable(global), "global colour table read back");
    v.expect(g.backgroundColor() == std::optional<uint8_t>(0), "background index read back");
    const codec::Repeat rep = g.repeat();
    v.expect(rep.infinite == (repeat < 0) && rep.count == (repeat > 0 ? repeat : 0), "loop count read back");
    for (size_t i = 0; i < written.size() && !v.failed(); ++i) {
      const IndexedFrame& f = written[i];
      codec::FrameRead r = withPixels ? g.readNextFrame() : g.nextFrameInfo();
      const std::string at = "frame " + std::to_string(i);
      if (!v.expect(
              isFrame(r), "a written frame did not read back", at + ": " + std::string(!r.ok() ? reasonOf(r) : "end")))
        break;
      const codec::DecodedFrame& d = (*r.value());
      v.expect(
          d.left == f.left && d.top == f.top && d.width == f.width && d.height == f.height, "placement read back", at);
      v.expect(d.delay == f.delay && d.dispose == f.dispose && d.needsUserInput == f.needsUserInput &&
                   d.transparent == f.transparent && !d.interlaced,
               "control fields read back",
               at);
      v.expect(f.palette ? d.palette == writtenTable(*f.palette) : !d.palette, "local colour table read back", at);
      if (withPixels) v.expect(d.buffer == f.indices, "indices read back", at);
    }
    v.expect(isEnd(g.readNextFrame()), "the stream does not end after its frames");
  }
  return v.text();
}

}  // namespace gifsmith::fuzz::roundtrip
