// Colour reduction of one RGBA picture for gifsmith/animation's quantize: pixels whose alpha is
// below the threshold become transparent (one index of their own), the rest opaque. When the
// opaque colours fit the palette they are kept exactly, in first-seen order; otherwise NeuQuant
// builds the palette, refinement improves it, and the pixels are mapped with the chosen
// dithering.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/common/result.h"
#include "core/quantiser/dither.h"

namespace gifsmith::quantiser {

struct QuantizeSettings {
  uint32_t colours = 256;  // 2..256, transparent index included
  Dither dither = Dither::None;
  uint8_t alphaThreshold = 128;  // 1..255
  int speed = 10;                // 1..30
  bool refine = true;
  // Threads the refinement and the mapping may use (1..kMaxPoolThreads): pictures of
  // kMinPixelsForThreads pixels or more are split into fixed chunks over the shared pool, with
  // the same palette and indices for any count. Floyd-Steinberg maps on the calling thread.
  size_t threads = 1;
};

struct Quantized {
  std::vector<uint8_t> palette;  // 3 bytes per colour
  std::vector<uint8_t> indices;  // one per pixel
  std::optional<uint8_t> transparent;
};

// `rgba` must hold width * height * 4 bytes. Refuses settings out of range (InvalidArg).
Result<Quantized> quantize(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, const QuantizeSettings& s);

}  // namespace gifsmith::quantiser
