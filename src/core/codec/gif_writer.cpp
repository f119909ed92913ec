#include "core/codec/gif_writer.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/common/messages.h"

namespace gifsmith::codec {

namespace {

void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Writes a colour table of 2^(N+1) entries: the palette's whole colours (a trailing partial
// colour is dropped), then black. Returns N. The palette must hold at most 770 bytes.
uint8_t putColorTable(std::vector<uint8_t>& out, std::span<const uint8_t> palette) {
  const size_t colours = palette.size() / 3;
  const uint8_t n = colorTableSizeCode(colours);
  const size_t tableBytes = size_t{3} << (n + 1);
  const size_t used = colours * 3;
  out.insert(out.end(), palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(used));
  out.insert(out.end(), tableBytes - used, uint8_t{0});
  return n;
}

// The one check of a palette's size: at most 256 whole colours plus a partial one.
bool paletteFits(size_t bytes) { return bytes <= kMaxPaletteBytes; }

}  // namespace

uint8_t colorTableSizeCode(size_t colours) {
  if (colours <= 2) return 0;
  // 2^(N+1) >= colours  <=>  N + 1 >= bit_width(colours - 1)
  return static_cast<uint8_t>(std::bit_width(colours - 1) - 1);
}

Outcome GifWriter::start(std::vector<uint8_t>& out, uint16_t width, uint16_t height, std::span<const uint8_t> palette) {
  if (!paletteFits(palette.size())) return Error::generic(messages::kTooManyColors);
  hasGlobalPalette_ = palette.size() >= 3;

  static constexpr uint8_t kHeader[] = {'G', 'I', 'F', '8', '9', 'a'};
  out.insert(out.end(), std::begin(kHeader), std::end(kHeader));
  putU16(out, width);
  putU16(out, height);
  const uint8_t n = colorTableSizeCode(palette.size() / 3);
  // Global table present, colour resolution and table size both N, not sorted.
  out.push_back(static_cast<uint8_t>(0x80 | (n << 4) | n));
  out.push_back(0);  // background colour index
  out.push_back(0);  // pixel aspect ratio: not given
  putColorTable(out, palette);
  return {};
}

void GifWriter::writeLooping(std::vector<uint8_t>& out, int16_t repeat) {
  if (repeat == 0) return;
  const uint16_t loops = repeat < 0 ? 0 : static_cast<uint16_t>(repeat);
  static constexpr uint8_t kHead[] = {
      0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
  out.insert(out.end(), std::begin(kHead), std::end(kHead));
  putU16(out, loops);
  out.push_back(0x00);
}

Outcome GifWriter::writeFrame(std::vector<uint8_t>& out, const IndexedFrame& frame, const LossyCoding* lossy) {
  // Every refusal is decided before the first byte goes out.
  if (frame.palette) {
    if (!paletteFits(frame.palette->size())) return Error::generic(messages::kTooManyColors);
  } else if (!hasGlobalPalette_) {
    return Error::generic(messages::kPaletteRequired);
  }
  const size_t pixels = size_t{frame.width} * frame.height;
  const std::span<const uint8_t> indices = frame.indexView();
  if (indices.size() != pixels) return Error::generic(messages::kIndicesSizeMismatch);
  // The header bytes, the colour table and the codes, counted in 64 bits: where size_t has 32
  // (the WebAssembly build) a frame of a few hundred million pixels does not fit after `out`.
  const uint64_t room = uint64_t{out.size()} + 32 + 768 + LzwEncoder::maxEncodedSize(pixels);
  if (room > std::numeric_limits<size_t>::max()) return Error::generic(messages::kOutOfMemory);

  // Graphic control extension.
  const bool plain = frame.delay == 0 && !frame.transparent && !frame.needsUserInput &&
                     (frame.dispose == Disposal::Keep || frame.dispose == Disposal::Any);
  if (!(plain && omitPlainControl_)) {
    out.push_back(0x21);
    out.push_back(0xF9);
    out.push_back(0x04);
    out.push_back(static_cast<uint8_t>(((static_cast<unsigned>(frame.dispose) & 7) << 2) |
                                       (frame.needsUserInput ? 2 : 0) | (frame.transparent ? 1 : 0)));
    putU16(out, frame.delay);
    out.push_back(frame.transparent.value_or(0));
    out.push_back(0x00);
  }

  // Image descriptor; never interlaced.
  out.push_back(0x2C);
  putU16(out, frame.left);
  putU16(out, frame.top);
  putU16(out, frame.width);
  putU16(out, frame.height);
  if (frame.palette) {
    const std::span<const uint8_t> palette(*frame.palette);
    out.push_back(static_cast<uint8_t>(0x80 | colorTableSizeCode(palette.size() / 3)));
    putColorTable(out, palette);
  } else {
    out.push_back(0x00);
  }

  if (lossy && lossy->level > 0) {
    const std::span<const uint8_t> colours =
        frame.palette ? std::span<const uint8_t>(*frame.palette) : lossy->globalPalette;
    const FreePixels* freePixels = lossy->freePixels.free.empty() ? nullptr : &lossy->freePixels;
    lossyLzw_.appendImageData(
        indices.data(), pixels, colours, frame.transparent, lossy->level, out, nullptr, freePixels);
  } else if (lookahead_) {
    lookaheadLzw_.appendImageData(indices.data(), pixels, out);
  } else {
    lzw_.appendImageData(indices.data(), pixels, out);
  }
  return {};
}

}  // namespace gifsmith::codec
