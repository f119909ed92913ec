#include "core/codec/pixel_output.h"

#include <algorithm>
#include <cstring>

namespace gifsmith::codec {

RgbaTable makeRgbaTable(std::span<const uint8_t> palette, std::optional<uint8_t> transparent) {
  RgbaTable table{};
  const size_t colours = std::min<size_t>(palette.size() / 3, table.size());
  for (size_t i = 0; i < colours; ++i) {
    const uint8_t alpha = transparent && *transparent == i ? 0 : 255;
    const uint8_t rgba[4] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], alpha};
    std::memcpy(&table[i], rgba, 4);
  }
  return table;
}

void expandIndicesInPlace(uint8_t* buffer, size_t count, const RgbaTable& table) {
  const uint8_t* indices = buffer + 3 * count;
  size_t i = 0;
  // Eight at a time while the 32 bytes written stay below the next unread index:
  // 4i + 32 <= 3 * count + i + 8 holds for i + 8 <= count.
  for (; i + 8 <= count; i += 8) {
    uint8_t idx[8];
    std::memcpy(idx, indices + i, 8);
    uint32_t px[8];
    for (int k = 0; k < 8; ++k) px[k] = table[idx[k]];
    std::memcpy(buffer + 4 * i, px, sizeof px);
  }
  for (; i < count; ++i) {
    const uint32_t px = table[indices[i]];
    std::memcpy(buffer + 4 * i, &px, 4);
  }
}

void expandIndices(const uint8_t* indices, size_t count, const RgbaTable& table, uint8_t* rgba) {
  for (size_t i = 0; i < count; ++i) std::memcpy(rgba + 4 * i, &table[indices[i]], 4);
}

void deinterlaceInPlace(uint8_t* rows, size_t rowBytes, uint32_t height) {
  // target[s]: the display row of stream row s; set to s once the row at s is final.
  std::vector<uint32_t> target(height);
  forEachInterlacedRow(height, [&](uint32_t streamRow, uint32_t displayRow) { target[streamRow] = displayRow; });
  std::vector<uint8_t> carried(rowBytes);
  for (uint32_t start = 0; start < height; ++start) {
    if (target[start] == start) continue;
    // Carry the row at `start` to its display row, pick up the row found there, and so on
    // round the cycle until the row that belongs at `start` has been put there.
    std::memcpy(carried.data(), rows + start * rowBytes, rowBytes);
    uint32_t from = start;
    do {
      const uint32_t to = target[from];
      std::swap_ranges(carried.begin(), carried.end(), rows + to * rowBytes);
      target[from] = from;
      from = to;
    } while (from != start);
  }
}

}  // namespace gifsmith::codec
