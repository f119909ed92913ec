// Turning decoded palette indices into the reader's output forms: RGBA through a 256-entry
// colour table, and interlaced rows put back in display order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gifsmith::codec {

// One 32-bit colour per index, laid out in memory as r, g, b, a. Indices below the palette's
// colour count get their colour with alpha 255 (alpha 0 for the transparent index); every
// other index gets 0, 0, 0, 0.
using RgbaTable = std::array<uint32_t, 256>;
RgbaTable makeRgbaTable(std::span<const uint8_t> palette, std::optional<uint8_t> transparent);

// `buffer` holds 4 * count bytes whose last `count` bytes are indices; replaces them with the
// indices' colours, pixel i at bytes 4i to 4i + 3. Works front to back: pixel i's colour only
// covers index bytes that have already been read.
void expandIndicesInPlace(uint8_t* buffer, size_t count, const RgbaTable& table);

// The same result as expandIndicesInPlace; for a large frame, the colours that land before the
// indices (three pixels in four, then three in four of the rest while that is large) are written
// in slices over the worker pool (large_copy.h), so that the faults of a fresh buffer's pages
// and the widening run on several cores at once.
void expandIndicesInPlaceSplit(uint8_t* buffer, size_t count, const RgbaTable& table);

// Colours of `count` indices from `indices` into `rgba` (4 bytes each); the two do not overlap.
void expandIndices(const uint8_t* indices, size_t count, const RgbaTable& table, uint8_t* rgba);

// Calls row(streamRow, displayRow) for each row of an interlaced image of `height` rows, in
// stream order: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
template <typename RowFn>
void forEachInterlacedRow(uint32_t height, RowFn&& row) {
  static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
  static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
  uint32_t streamRow = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = kStart[pass]; y < height; y += kStep[pass]) row(streamRow++, y);
}

// Puts the `height` rows of `rowBytes` bytes each at `rows`, decoded in interlaced stream
// order, into display order where they lie, so that an interlaced frame needs no second
// frame-sized buffer: each cycle of the row permutation is followed with one row carried
// aside. Works with a row of scratch and one 32-bit entry per row.
void deinterlaceInPlace(uint8_t* rows, size_t rowBytes, uint32_t height);

}  // namespace gifsmith::codec
