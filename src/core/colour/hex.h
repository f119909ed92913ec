// Hexadecimal colour strings: the web notations #RRGGBB, #RRGGBBAA and their one-digit
// short forms. Plain C++, shared by the colour functions, the frame factory fromHex and the
// fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.h"

namespace gifsmith::hex {

// "#" and two upper-case digits per component; 3 or 4 components.
std::string formatHex(const uint8_t* components, size_t count);

// #RRGGBB -> #RGB and #RRGGBBAA -> #RGBA when every pair holds two equal digits;
// any other string comes back unchanged.
std::string shortenHex(std::string s);

// Appends 4 bytes (parseHexRgba) or 3 bytes (parseHexRgb) per string to `out`. Stops at the
// first string it cannot read and fails with the error hexToRgba (or hexToRgb) throws for it:
// InvalidArg "Invalid hex: {body}" for a body (the string without its leading '#' characters)
// of a length no notation has, GenericFailure with the function's digit message for a
// character that is not a digit. `out` then holds only the colours before that string.
Outcome parseHexRgba(const std::vector<std::string>& strings, std::vector<uint8_t>& out);
Outcome parseHexRgb(const std::vector<std::string>& strings, std::vector<uint8_t>& out);

}  // namespace gifsmith::hex
