// Hexadecimal colour strings: the web notations #RRGGBB, #RRGGBBAA and their one-digit
// short forms. Plain C++, shared by the colour functions, the frame factory fromHex and the
// fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gifsmith::hex {

// "#" and two upper-case digits per component; 3 or 4 components.
std::string formatHex(const uint8_t* components, size_t count);

// #RRGGBB -> #RGB and #RRGGBBAA -> #RGBA when every pair holds two equal digits;
// any other string comes back unchanged.
std::string shortenHex(std::string s);

// Why a parse failed. `body` is the string with its leading '#' characters removed.
enum class ParseFault { None, BadLength, BadDigit };
struct ParseError {
  ParseFault fault = ParseFault::None;
  std::string body;
};

// Appends 4 bytes (parseHexRgba) or 3 bytes (parseHexRgb) per string to `out`. Stops at the
// first string it cannot read and reports it; `out` then holds only the colours before it.
ParseError parseHexRgba(const std::vector<std::string>& strings, std::vector<uint8_t>& out);
ParseError parseHexRgb(const std::vector<std::string>& strings, std::vector<uint8_t>& out);

}  // namespace gifsmith::hex
