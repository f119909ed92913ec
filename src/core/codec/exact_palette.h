// The exact half of the colour reduction: indexing pixels that use at most 256 distinct
// colours. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace gifsmith::codec {

// A reduced colour packed as r | g << 8 | b << 16 | a << 24, with a either 0 or 255.
inline uint32_t reducedColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | (a != 0 ? 0xFF000000u : 0u);
}

struct ExactPalette {
  std::vector<uint8_t> palette;        // r, g, b per colour, ascending by r, g, b, then alpha
  std::optional<uint8_t> transparent;  // position of the last alpha-0 pixel's colour
};

// Indexes `count` pixels of `bytesPerPixel` bytes (4: RGBA, 3: RGB taken as opaque) into
// `indices` with a palette of their distinct reduced colours. Gives up, returning nothing,
// as soon as a 257th distinct colour turns up; `indices` then holds partial results.
std::optional<ExactPalette> indexExactly(const uint8_t* pixels, size_t count, int bytesPerPixel, uint8_t* indices);

}  // namespace gifsmith::codec
