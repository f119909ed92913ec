#include "core/colour/colour_functions.h"

#include <limits>

#include "core/colour/hex.h"
#include "core/common/messages.h"

namespace gifsmith::colour {
namespace {

// "#RRGGBB" for opaque pixels unless forced, "#RRGGBBAA" otherwise; then the short form
// when asked for.
std::string pixelHex(const uint8_t rgba[4], bool forceAlpha, bool shorthand) {
  std::string s = hex::formatHex(rgba, forceAlpha || rgba[3] != 255 ? 4 : 3);
  return shorthand ? hex::shortenHex(std::move(s)) : s;
}

// Refuses the first index whose palette entry does not lie wholly inside the palette, so
// nothing is ever read past its end.
Outcome checkIndices(ByteView indexed, ByteView palette) {
  const size_t colours = palette.size / 3;
  for (size_t i = 0; i < indexed.size; ++i) {
    if (indexed.data[i] >= colours) {
      return Error::invalidArg(messages::indexOutsidePalette(indexed.data[i], i, colours));
    }
  }
  return {};
}

// A pixel whose index is the transparent one gets alpha 0; every other pixel is opaque.
inline uint8_t alphaOf(uint8_t index, std::optional<uint8_t> transparent) {
  return transparent && *transparent == index ? 0 : 255;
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
  hex::ParseError e = hex::parseHexRgba(hexes, out);
  if (e.fault == hex::ParseFault::BadLength) return Error::invalidArg(messages::kInvalidHex + e.body);
  if (e.fault == hex::ParseFault::BadDigit) return Error::generic(messages::kHexToRgbaDigit);
  return out;
}

Result<Bytes> hexToRgba(std::vector<std::string> hexes) { return parseRgbaStrings(hexes); }

Result<Bytes> hexToRgb(std::vector<std::string> hexes) {
  Bytes out;
  hex::ParseError e = hex::parseHexRgb(hexes, out);
  if (e.fault == hex::ParseFault::BadLength) return Error::invalidArg(messages::kInvalidHex + e.body);
  if (e.fault == hex::ParseFault::BadDigit) return Error::generic(messages::kHexToRgbDigit);
  return out;
}

Result<Bytes> indexedToRgba(ByteView indexed, ByteView palette, std::optional<uint8_t> transparent) {
  Outcome checked = checkIndices(indexed, palette);
  if (!checked.ok()) return checked.error();
  // Where size_t has 32 bits (the WebAssembly build) four bytes per index can exceed it.
  if (indexed.size > std::numeric_limits<size_t>::max() / 4) return Error::generic(messages::kOutOfMemory);
  Bytes out(indexed.size * 4);
  uint8_t* o = out.data();
  for (size_t i = 0; i < indexed.size; ++i, o += 4) {
    const uint8_t index = indexed.data[i];
    const uint8_t* c = palette.data + 3 * index;
    o[0] = c[0];
    o[1] = c[1];
    o[2] = c[2];
    o[3] = alphaOf(index, transparent);
  }
  return out;
}

Result<std::vector<std::string>> indexedToHex(ByteView indexed, ByteView palette, std::optional<uint8_t> transparent,
                                              std::optional<bool> forceAlpha, std::optional<bool> shorthand) {
  Outcome checked = checkIndices(indexed, palette);
  if (!checked.ok()) return checked.error();
  std::vector<std::string> out;
  out.reserve(indexed.size);
  for (size_t i = 0; i < indexed.size; ++i) {
    const uint8_t index = indexed.data[i];
    const uint8_t* c = palette.data + 3 * index;
    const uint8_t rgba[4] = {c[0], c[1], c[2], alphaOf(index, transparent)};
    out.push_back(pixelHex(rgba, forceAlpha.value_or(false), shorthand.value_or(false)));
  }
  return out;
}

}  // namespace gifsmith::colour
