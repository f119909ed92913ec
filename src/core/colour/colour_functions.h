// The six exported colour conversion functions, as plain C++ over borrowed byte views.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/result.h"
#include "core/common/values.h"

namespace gifsmith::colour {

Result<std::vector<std::string>> rgbaToHex(ByteView rgba, std::optional<bool> forceAlpha,
                                           std::optional<bool> shorthand);
Result<std::vector<std::string>> rgbToHex(ByteView rgb, std::optional<bool> shorthand);
Result<Bytes> hexToRgba(std::vector<std::string> hexes);
Result<Bytes> hexToRgb(std::vector<std::string> hexes);
Result<Bytes> indexedToRgba(ByteView indexed, ByteView palette, std::optional<uint8_t> transparent);
Result<std::vector<std::string>> indexedToHex(ByteView indexed, ByteView palette, std::optional<uint8_t> transparent,
                                              std::optional<bool> forceAlpha, std::optional<bool> shorthand);

// parseHexRgba as the frame factory fromHex uses it: RGBA bytes, or the error that
// hexToRgba throws for the same strings.
Result<Bytes> parseRgbaStrings(const std::vector<std::string>& hexes);

}  // namespace gifsmith::colour
