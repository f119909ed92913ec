// Plain data shared by the GIF writer, the reader and the colour reduction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gifsmith::codec {

// What happens to a frame's area before the next frame is drawn; the numbers are those of
// the graphic control extension's disposal field.
enum class Disposal : uint8_t { Any = 0, Keep = 1, Background = 2, Previous = 3 };

// A palette-indexed image as the writer writes it.
struct IndexedFrame {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> indices;  // width * height palette indices, rows top to bottom
  // Indices kept elsewhere (an Indexed frame's own buffer), written instead of `indices` when
  // set, so that they need no copy; they must outlive the write.
  std::optional<std::span<const uint8_t>> borrowedIndices;
  std::optional<std::vector<uint8_t>> palette;  // local colour table: r, g, b per colour; any length
  std::optional<uint8_t> transparent;           // transparent index, if any
  uint16_t delay = 0;                           // hundredths of a second
  Disposal dispose = Disposal::Keep;
  bool needsUserInput = false;
  uint16_t top = 0;
  uint16_t left = 0;

  std::span<const uint8_t> indexView() const {
    return borrowedIndices ? *borrowedIndices : std::span<const uint8_t>(indices);
  }
};

}  // namespace gifsmith::codec
