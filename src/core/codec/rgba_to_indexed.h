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
#include <span>

#include "core/common/result.h"
#include "core/codec/types.h"

namespace gifsmith::codec {

inline constexpr int kMinSpeed = 1;
inline constexpr int kMaxSpeed = 30;

// Refuses a speed outside kMinSpeed..kMaxSpeed: InvalidArg "Speed needs to be in the range 1-30".
// The one check of the quantiser's sample factor; the frame factories use it as well.
Outcome checkSpeed(int speed);

// The indexed frame: width, height, width * height indices, the palette (always engaged,
// r, g, b per colour; empty for an empty frame) and the transparent index when some pixel has
// alpha 0. The remaining fields keep their defaults for the caller to fill in.
// Refuses a speed outside kMinSpeed..kMaxSpeed (checkSpeed), then `rgba` not holding
// width * height * 4 bytes: InvalidArg "Frame buffer holds {n} bytes but a {w}x{h} RGBA frame
// needs {m}".
Result<IndexedFrame> rgbaToIndexed(uint16_t width, uint16_t height, std::span<const uint8_t> rgba, int speed);

// The same for 3-byte pixels, each taken as opaque (alpha 255): never a transparent index.
// `rgb` must hold width * height * 3 bytes (refused as above, with "RGB").
Result<IndexedFrame> rgbToIndexed(uint16_t width, uint16_t height, std::span<const uint8_t> rgb, int speed);

}  // namespace gifsmith::codec
