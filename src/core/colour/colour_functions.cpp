#include "core/colour/colour_functions.h"

#include <cstring>
#include <limits>

#include "core/common/messages.h"
#include "core/codec/pixel_output.h"
#include "core/colour/hex.h"

namespace gifsmith::colour {
namespace {

// "#RRGGBB" for opaque pixels unless forced, "#RRGGBBAA" otherwise; then the short form
// when asked for.
std::string pixelHex(const uint8_t rgba[4], bool forceAlpha, bool shorthand) {
  std::string s = hex::formatHex(rgba, forceAlpha || rgba[3] != 255 ? 4 : 3);
  return shorthand ? hex::shortenHex(std::move(s)) : s;
}

// The refusal of an index whose palette entry does not lie wholly inside the palette.
Error indexOutside(uint8_t index, size_t pixel, size_t colours) {
  return Error::invalidArg(messages::indexOutsidePalette(index, pixel, colours));
}

}  // namespace

Result<std::vector<std::string>> rgbaToHex(ByteView rgba, std::optional<bool> forceAlpha,
                                           std::optional<bool> shorthand) {
  if (rgba.size % 4 != 0) return Error::invalidArg(messages::kRgbaLength);
  std::vector<std::string> out;
  out.reserve(rgba.size / 4);
  for (size_t i = 0; i < rgba.size; i += 4) {
    out.push_back(pixelHex(rgba.data + i, forceAlpha.value_or(false), shorthand.value_or(false)));
  }
  return out;
}

Result<std::vector<std::string>> rgbToHex(ByteView rgb, std::optional<bool> shorthand) {
  if (rgb.size % 3 != 0) return Error::invalidArg(messages::kRgbLength);
  std::vector<std::string> out;
  out.reserve(rgb.size / 3);
  for (size_t i = 0; i < rgb.size; i += 3) {
    std::string s = hex::formatHex(rgb.data + i, 3);
    out.push_back(shorthand.value_or(false) ? hex::shortenHex(std::move(s)) : std::move(s));
  }
  return out;
}

Result<Bytes> parseRgbaStrings(const std::vector<std::string>& hexes) {
  Bytes out;
  Outcome parsed = hex::parseHexRgba(hexes, out);
  if (!parsed.ok()) return parsed.error();
  return out;
}

Result<Bytes> hexToRgba(std::vector<std::string> hexes) { return parseRgbaStrings(hexes); }

Result<Bytes> hexToRgb(std::vector<std::string> hexes) {
  Bytes out;
  Outcome parsed = hex::parseHexRgb(hexes, out);
  if (!parsed.ok()) return parsed.error();
  return out;
}

// The indices may lie in memory that another thread writes while this runs (a SharedArrayBuffer),
// so each is read once, checked and used as read. The colours come from a 256-entry table made
// from the palette up front: whatever an index byte holds, nothing is read past the table, and
// indices beyond the palette are refused with the pixel they were found at.
Result<Bytes> indexedToRgba(ByteView indexed, ByteView palette, std::optional<uint8_t> transparent) {
  // Where size_t has 32 bits (the WebAssembly build) four bytes per index can exceed it.
  if (indexed.size > std::numeric_limits<size_t>::max() / 4) return Error::generic(messages::kOutOfMemory);
  const size_t colours = palette.size / 3;
  const codec::RgbaTable table = codec::makeRgbaTable({palette.data, palette.size}, transparent);
  Bytes out(indexed.size * 4);
  for (size_t i = 0; i < indexed.size; ++i) {
    const uint8_t index = indexed.data[i];
    if (index >= colours) return indexOutside(index, i, colours);
    std::memcpy(out.data() + 4 * i, &table[index], 4);
  }
  return out;
}

Result<std::vector<std::string>> indexedToHex(ByteView indexed, ByteView palette, std::optional<uint8_t> transparent,
                                              std::optional<bool> forceAlpha, std::optional<bool> shorthand) {
  const size_t colours = palette.size / 3;
  const codec::RgbaTable table = codec::makeRgbaTable({palette.data, palette.size}, transparent);
  std::vector<std::string> out;
  out.reserve(indexed.size);
  for (size_t i = 0; i < indexed.size; ++i) {
    const uint8_t index = indexed.data[i];
    if (index >= colours) return indexOutside(index, i, colours);
    uint8_t rgba[4];
    std::memcpy(rgba, &table[index], 4);
    out.push_back(pixelHex(rgba, forceAlpha.value_or(false), shorthand.value_or(false)));
  }
  return out;
}

}  // namespace gifsmith::colour
