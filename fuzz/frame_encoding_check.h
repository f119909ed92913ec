// Fuzz check of the Frame and Encoder records: a Frame of any format, size, buffer length,
// palette, transparency and speed goes through toIndexedFrame and Encoder::addFrame, and the
// stream is read back by our reader.
//
// Input, from the front: a seed for the pixel generator, then up to three frames, each with its
// format, size, colour count, alpha mix, speed, palette, transparent index, timing and placement,
// and now and then a buffer that no longer fits. Checked: the conversion refuses exactly the
// frames whose buffer does not fit, and RGBA or RGB frames whose speed is out of range; it leaves the Frame as it was
// and gives the same result twice; the indices are the pixels' own colours for the exact
// palette; the transparent index follows the rule of each format (RGBA: the last alpha-0
// pixel's, RGB: none, indexed: the frame's); an indexed frame writes its own palette, an RGBA
// or RGB frame the computed one whatever palette it carries;
// addFrame refuses exactly what the size check, the conversion and the writer refuse, and a
// refusal writes nothing; every accepted frame reads back with its indices, palette,
// transparency and timing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/common/messages.h"
#include "core/codec/gif_reader.h"
#include "core/codec/gif_writer.h"
#include "core/objects/encoder.h"
#include "core/objects/frame_to_indexed.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::frameenc {

// The colour table as written: the whole colours padded with black to 2^(N+1) entries.
inline void ownIndices(codec::IndexedFrame& frame) {
  if (!frame.borrowedIndices) return;
  frame.indices.assign(frame.borrowedIndices->begin(), frame.borrowedIndices->end());
  frame.borrowedIndices.reset();
}

inline std::vector<uint8_t> writtenTable(const std::vector<uint8_t>& palette) {
  const size_t colours = palette.size() / 3;
  const size_t entries = size_t{2} << codec::colorTableSizeCode(colours);
  std::vector<uint8_t> table(3 * entries, 0);
  std::copy_n(palette.begin(), 3 * colours, table.begin());
  return table;
}

inline std::vector<uint8_t> makeBytes(size_t n, Mixer& mix) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(mix.next());
  return b;
}

// Pixels of `format` drawn from `colours` colours (all random when 0).
inline std::vector<uint8_t> makePixels(PixelFormat format, size_t count, uint32_t colours, uint8_t alphaMode,
                                       Mixer& mix) {
  const size_t bpp = bytesPerPixel(format);
  std::vector<uint8_t> out(count * bpp);
  std::vector<uint32_t> set(colours);
  for (auto& c : set) c = static_cast<uint32_t>(mix.next());
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = colours ? set[mix.next() % colours] : static_cast<uint32_t>(mix.next());
    uint8_t* p = &out[i * bpp];
    if (format == PixelFormat::Indexed) {
      p[0] = static_cast<uint8_t>(c & (alphaMode | 1u));
      continue;
    }
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c >> 16);
    if (bpp == 4) {
      const uint8_t a = static_cast<uint8_t>(c >> 24);
      p[3] = alphaMode % 3 == 0 ? 255 : alphaMode % 3 == 1 ? (a < 64 ? 0 : 255) : a;
    }
  }
  return out;
}

// The reduced colour of pixel i as the conversion sees it: r, g, b and alpha 0 or 255.
inline uint32_t reducedKey(const Frame& f, size_t i) {
  const size_t bpp = bytesPerPixel(f.format);
  const uint8_t* p = &f.buffer[i * bpp];
  const bool clear = bpp == 4 && p[3] == 0;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | (clear ? 0u : 255u);
}

// Checks a successful conversion of `f` against the frame itself.
inline void checkConversion(const Frame& f, const codec::IndexedFrame& out, Verdict& v) {
  const size_t count = size_t{f.width} * f.height;
  v.expect(out.width == f.width && out.height == f.height && out.indices.size() == count,
           "converted frame has the wrong shape");
  v.expect(out.delay == f.delay && out.dispose == f.dispose && out.needsUserInput == f.needsUserInput &&
               out.top == f.top && out.left == f.left,
           "timing or placement not carried over");
  if (f.format == PixelFormat::Indexed) {
    v.expect(out.indices == f.buffer, "indexed pixels were changed");
    v.expect(out.palette == f.palette, "indexed frame's palette not taken as it is");
    v.expect(out.transparent == f.transparent, "indexed frame's transparent index not taken as it is");
    return;
  }
  if (!v.expect(out.palette.has_value(), "RGBA or RGB frame without a palette")) return;
  std::set<uint32_t> distinct;
  std::optional<size_t> lastClear;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t k = reducedKey(f, i);
    distinct.insert(k);
    if ((k & 0xFF) == 0) lastClear = i;
  }
  if (f.format == PixelFormat::Rgb) {
    v.expect(!out.transparent, "RGB frame got a transparent index");
  } else if (lastClear) {
    v.expect(out.transparent == out.indices[*lastClear], "transparent index is not that of the last clear pixel");
  } else {
    v.expect(!out.transparent, "transparent index without a clear pixel");
  }
  if (distinct.size() <= 256) {
    // Exact palette: each pixel indexes its own colour (the alpha is dropped in the table).
    const std::vector<uint8_t>& pal = *out.palette;
    v.expect(pal.size() == 3 * distinct.size(), "exact palette has the wrong number of colours");
    const std::vector<uint32_t> sorted(distinct.begin(), distinct.end());
    for (size_t i = 0; i < count && !v.failed(); ++i) {
      const size_t idx = out.indices[i];
      const uint32_t k = reducedKey(f, i);
      v.expect(idx < sorted.size() && sorted[idx] == k, "pixel does not index its own colour", std::to_string(i));
    }
  } else {
    v.expect(out.palette->size() == 768, "quantised palette is not 256 colours");
  }
}

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  FuzzInput in(bytes);
  Mixer mix(in.u32());
  const uint16_t screenW = static_cast<uint16_t>(in.inRange(0, 48));
  const uint16_t screenH = static_cast<uint16_t>(in.inRange(0, 48));
  const uint8_t globalMode = in.byte();
  std::optional<std::vector<uint8_t>> global;
  if (globalMode >= 64) global = makeBytes(globalMode < 96 ? globalMode % 8 : 3 * (1 + size_t{in.byte()}), mix);

  std::optional<ByteView> globalView;
  if (global) globalView = ByteView{global->data(), global->size()};
  Result<std::unique_ptr<Encoder>> made = Encoder::construct(screenW, screenH, globalView);
  if (!v.expect(made.ok(), "encoder refused a palette of at most 256 colours")) return v.text();
  Encoder& encoder = *made.value();
  const bool hasGlobal = global && global->size() >= 3;

  std::vector<codec::IndexedFrame> written;
  const int frames = 1 + in.byte() % 3;
  for (int n = 0; n < frames && !v.failed(); ++n) {
    Frame f;
    f.format = static_cast<PixelFormat>(in.byte() % 3);
    // Mostly the screen size, sometimes not (addFrame must refuse).
    const bool otherSize = in.byte() >= 240;
    f.width = otherSize ? static_cast<uint16_t>(in.inRange(0, 48)) : screenW;
    f.height = otherSize ? static_cast<uint16_t>(in.inRange(0, 48)) : screenH;
    const size_t count = size_t{f.width} * f.height;
    const uint8_t colourMode = in.byte();
    const uint32_t colours = colourMode < 128 ? 1 + colourMode % 8 : colourMode < 224 ? 200 + colourMode % 80 : 0;
    f.buffer = makePixels(f.format, count, colours, in.byte(), mix);
    // A buffer changed after the factory: one byte more or less than the size needs.
    const uint8_t bufferMode = in.byte();
    if (bufferMode == 255) f.buffer.push_back(0);
    if (bufferMode == 254 && !f.buffer.empty()) f.buffer.pop_back();
    const uint8_t speedByte = in.byte();
    if (speedByte >= 32) f.speed = static_cast<uint8_t>(1 + speedByte % 30);
    if (speedByte == 0 || speedByte == 31) f.speed = speedByte;  // out of range
    const uint8_t paletteMode = in.byte();
    if (paletteMode < 48) {
      f.palette = makeBytes(paletteMode < 8 ? in.u16() % 800 : 3 * (1 + size_t{in.byte()}), mix);
    }
    if (in.flag()) f.transparent = in.byte();
    f.delay = in.u16();
    f.dispose = static_cast<DisposalMethod>(in.byte() % 4);
    f.needsUserInput = in.flag();
    f.interlaced = in.flag();
    f.top = in.u16();
    f.left = in.u16();

    const Frame before = f;
    Result<codec::IndexedFrame> converted = toIndexedFrame(f);
    // An indexed frame's indices may be a view of the Frame's own buffer; the checks and the
    // frames kept for reading back hold a copy, independent of the Frame.
    if (converted.ok()) ownIndices(converted.value());
    const bool fits = f.buffer.size() == count * bytesPerPixel(f.format);
    // No factory gives a frame a speed outside 1 to 30; the conversion refuses one on the
    // formats it reduces, and an indexed frame, which it takes as it is, never uses it.
    const bool speedOk = f.format == PixelFormat::Indexed || !f.speed || (*f.speed >= 1 && *f.speed <= 30);
    v.expect(converted.ok() == (fits && speedOk),
             "conversion refused a good frame or took a bad one",
             converted.ok() ? "accepted" : converted.error().reason);
    if (!converted.ok()) {
      v.expect(converted.error().status == Status::InvalidArg, "conversion refusal is not InvalidArg");
    } else {
      checkConversion(f, converted.value(), v);
      Result<codec::IndexedFrame> again = toIndexedFrame(f);
      if (again.ok()) ownIndices(again.value());
      v.expect(again.ok() && again.value().indices == converted.value().indices &&
                   again.value().palette == converted.value().palette &&
                   again.value().transparent == converted.value().transparent,
               "converting the same frame twice differs");
    }
    v.expect(f.buffer == before.buffer && f.palette == before.palette && f.transparent == before.transparent,
             "conversion changed the frame");
    if (v.failed()) break;

    // What addFrame must do: the size check, then the conversion, then the writer's table rule.
    std::string expected;
    if (f.width != screenW || f.height != screenH) {
      expected = "Frame dimensions " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                 " do not match encoder dimensions " + std::to_string(screenW) + "x" + std::to_string(screenH);
    } else if (!converted.ok()) {
      expected = converted.error().reason;
    } else if (converted.value().palette && converted.value().palette->size() > codec::kMaxPaletteBytes) {
      expected = std::string("Failed to write a frame: ") + messages::kTooManyColors;
    } else if (!converted.value().palette && !hasGlobal) {
      expected = std::string("Failed to write a frame: ") + messages::kPaletteRequired;
    }
    const std::vector<uint8_t> streamBefore = encoder.output.copy();
    Outcome added = encoder.addFrame(Ref<Frame>{&f});
    const std::string got = added.ok() ? "" : added.error().reason;
    v.expect(got == expected, "addFrame's outcome differs", "'" + got + "' vs '" + expected + "'");
    if (!added.ok()) {
      v.expect(encoder.output == streamBefore, "a refused frame changed the stream");
    } else if (converted.ok()) {
      written.push_back(std::move(converted.value()));
    }
  }
  if (v.failed()) return v.text();

  const std::vector<uint8_t> gif = encoder.getBuffer();
  v.expect(gif.size() == encoder.output.size() + 1 && gif.back() == 0x3B, "getBuffer is not the stream and a trailer");
  codec::DecodeSettings settings;
  settings.memoryLimit = 0;
  settings.checkLzwEndCode = true;
  Result<std::unique_ptr<codec::GifReader>> opened = codec::GifReader::open(gif, settings);
  if (!v.expect(opened.ok(), "our reader refused our stream", opened.ok() ? "" : opened.error().reason))
    return v.text();
  codec::GifReader& reader = *opened.value();
  v.expect(reader.width() == screenW && reader.height() == screenH, "screen size read back");
  for (size_t i = 0; i < written.size() && !v.failed(); ++i) {
    const codec::IndexedFrame& w = written[i];
    codec::FrameRead r = reader.readNextFrame();
    const std::string at = "frame " + std::to_string(i);
    if (!v.expect(codec::isFrame(r), "a written frame did not read back", at)) break;
    const codec::DecodedFrame& d = *r.value();
    v.expect(d.buffer == w.indices, "indices read back", at);
    v.expect(d.transparent == w.transparent && d.delay == w.delay && d.dispose == w.dispose &&
                 d.needsUserInput == w.needsUserInput && d.top == w.top && d.left == w.left && !d.interlaced,
             "control fields read back",
             at);
    v.expect(w.palette ? d.palette == writtenTable(*w.palette) : !d.palette, "local colour table read back", at);
  }
  v.expect(codec::isEnd(reader.readNextFrame()), "the stream does not end after its frames");
  return v.text();
}

}  // namespace gifsmith::fuzz::frameenc
