// NeuQuant, the self-organising neural network colour quantiser, in its four-channel
// (red, green, blue, alpha) form. Plain C++, no Node-API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifsmith::quantiser {

class NeuQuant {
 public:
  // Largest colour count accepted; keeps the per-colour tables bounded.
  static constexpr uint32_t kMaxColours = 65536;

  // Trains on `pixelCount` RGBA pixels (4 bytes each). Requires sampleFactor >= 1 and
  // 1 <= colours <= kMaxColours; callers check these before constructing.
  NeuQuant(const uint8_t* rgba, size_t pixelCount, int sampleFactor, uint32_t colours);

  uint32_t colourCount() const;
  // The colour map: 4 bytes (r, g, b, a) per entry, entries ascending by green.
  const uint8_t* colourMap() const;
  // Index of the entry that the green-indexed search chooses for the pixel.
  uint32_t indexOf(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const;
  // indexOf for `count` RGBA pixels; only for maps of at most 256 colours.
  void mapPixels(const uint8_t* rgba, size_t count, uint8_t* indices) const;

 private:
  // The implementation chooses its own members.
};

}  // namespace gifsmith::quantiser
