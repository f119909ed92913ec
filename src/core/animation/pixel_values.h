// Pixels of the animation engine as 32-bit values: 0 for a transparent pixel (alpha 0, whatever
// its colour, or any alpha below the animation's threshold), r | g << 8 | b << 16 | 0xFF << 24
// for every other one. With threshold 1 alpha 1 to 254 counts as opaque, as in the encoder's
// own colour reduction. An opaque value is never 0, so 0 can mark
// both "transparent" and "empty slot" without a second flag.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gifsmith::animation {

inline constexpr uint32_t kTransparentValue = 0;

inline uint32_t pixelValue(const uint8_t* rgba, uint8_t alphaThreshold = 1) {
  if (rgba[3] < alphaThreshold || rgba[3] == 0) return kTransparentValue;
  return uint32_t{rgba[0]} | uint32_t{rgba[1]} << 8 | uint32_t{rgba[2]} << 16 | 0xFF000000u;
}

// `count` RGBA pixels into values.
inline void toPixelValues(const uint8_t* rgba, size_t count, uint32_t* out, uint8_t alphaThreshold = 1) {
  // The threshold is at least 1, so alpha 0 is below it. On a little-endian machine a pixel's
  // four bytes read as one word are already r | g << 8 | b << 16 | a << 24: one compare and
  // one or per pixel, which the compiler turns into vector code.
  const uint32_t threshold = alphaThreshold == 0 ? 1 : alphaThreshold;
  if constexpr (std::endian::native == std::endian::little) {
    for (size_t p = 0; p < count; ++p) {
      uint32_t v;
      std::memcpy(&v, rgba + 4 * p, sizeof v);
      out[p] = (v >> 24) < threshold ? kTransparentValue : (v | 0xFF000000u);
    }
  } else {
    for (size_t p = 0; p < count; ++p, rgba += 4) out[p] = pixelValue(rgba, alphaThreshold);
  }
}

// One value back to RGBA (alpha 0 or 255).
inline void toRgba(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = value == kTransparentValue ? 0 : 255;
}

}  // namespace gifsmith::animation
