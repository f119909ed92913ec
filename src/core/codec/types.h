// Plain data shared by the GIF writer, the reader and the colour reduction.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace gifsmith::codec {

// What happens to a frame's area before the next frame is drawn; the numbers are those of
// the graphic control extension's disposal field.
enum class Disposal : uint8_t { Any = 0, Keep = 1, Background = 2, Previous = 3 };

// A palette-indexed image as the writer writes it.
struct IndexedFrame {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> indices;                 // width * height palette indices, rows top to bottom
  std::optional<std::vector<uint8_t>> palette;  // local colour table: r, g, b per colour; any length
  std::optional<uint8_t> transparent;           // transparent index, if any
  uint16_t delay = 0;                           // hundredths of a second
  Disposal dispose = Disposal::Keep;
  bool needsUserInput = false;
  uint16_t top = 0;
  uint16_t left = 0;
};

}  // namespace gifsmith::codec
