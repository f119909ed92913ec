// Colour reduction for the GIF writer: RGBA or RGB pixels become palette indices with a
// palette of at most 256 colours. Plain C++, no Node-API.
//
// Alpha is reduced to two levels first: alpha 0 keeps its red, green and blue with alpha 0
// (the last such pixel in buffer order is the transparent colour); any other alpha becomes
// 255. At most 256 distinct reduced colours give an exact palette, sorted by red, green, blue,
// then alpha; more are quantised with NeuQuant (sample factor = speed) into a 768-byte
// palette: 256 colours trained on every pixel, or, when some pixel has alpha 0, 255 colours
// trained on the opaque pixels and index 255 (the transparent colour) for every alpha-0 pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/codec/types.h"

namespace gifsmith::codec {

inline constexpr int kMinSpeed = 1;
inline constexpr int kMaxSpeed = 30;

// The indexed frame, or the reason the pixels were refused.
struct ColourReduction {
  // On success: width, height, width * height indices, the palette (always engaged, r, g, b
  // per colour; empty for an empty frame) and the transparent index when some pixel has
  // alpha 0. The remaining fields keep their defaults for the caller to fill in.
  std::optional<IndexedFrame> frame;
  std::string error;  // why `frame` is empty
};

// `rgba` must hold width * height * 4 bytes and `speed` lie in kMinSpeed..kMaxSpeed.
ColourReduction rgbaToIndexed(uint16_t width, uint16_t height, std::span<const uint8_t> rgba,
                              int speed);

// The same for 3-byte pixels, each taken as opaque (alpha 255): never a transparent index.
// `rgb` must hold width * height * 3 bytes.
ColourReduction rgbToIndexed(uint16_t width, uint16_t height, std::span<const uint8_t> rgb,
                             int speed);

}  // namespace gifsmith::codec
