#include "core/codec/pixel_output.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/common/large_copy.h"
#include "core/common/worker_pool.h"
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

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

namespace {

// Colours of `count` indices into `rgba`. Each index is read before any colour that could cover
// it is written, as long as rgba + 4i + 32 <= indices + i + 8 wherever eight pixels are written
// at once (true when the indices are the last quarter of the output: see expandIndicesInPlace).
// Kept out of line: inlined into its callers, it was compiled into a loop some 5% slower.
[[gnu::noinline]] void widen(const uint8_t* indices, size_t count, const RgbaTable& table, uint8_t* rgba) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
#if defined(__wasm_simd128__)
    // The eight pixels are put together in two vectors: compiled to WebAssembly, the arrays
    // below live on its stack in linear memory, a store and a load more per pixel.
    uint64_t idx;
    std::memcpy(&idx, indices + i, 8);
    const auto at = [&](int k) { return table[(idx >> (8 * k)) & 0xff]; };
    wasm_v128_store(rgba + 4 * i, wasm_u32x4_make(at(0), at(1), at(2), at(3)));
    wasm_v128_store(rgba + 4 * i + 16, wasm_u32x4_make(at(4), at(5), at(6), at(7)));
#else
    uint8_t idx[8];
    std::memcpy(idx, indices + i, 8);
    uint32_t px[8];
    for (int k = 0; k < 8; ++k) px[k] = table[idx[k]];
    std::memcpy(rgba + 4 * i, px, sizeof px);
#endif
  }
  for (; i < count; ++i) {
    const uint32_t px = table[indices[i]];
    std::memcpy(rgba + 4 * i, &px, 4);
  }
}

}  // namespace

void expandIndicesInPlace(uint8_t* buffer, size_t count, const RgbaTable& table) {
  // Eight at a time while the 32 bytes written stay below the next unread index:
  // 4i + 32 <= 3 * count + i + 8 holds for i + 8 <= count.
  widen(buffer + 3 * count, count, table, buffer);
}

void expandIndicesInPlaceSplit(uint8_t* buffer, size_t count, const RgbaTable& table) {
  // While the colours that land before the indices are enough to hand to the pool (below that
  // the pool would not be asked): pixels below `front` get their colours wholly before the
  // first index (4 * front <= 3 * count), so slices of them can be written in any order. What
  // is left is the same layout again, `count - front` indices behind their room, a quarter of
  // the size.
  while (kPoolHasThreads && 3 * count >= kHandOffBytes) {
    const uint8_t* indices = buffer + 3 * count;
    const size_t front = 3 * count / 4;
    splitLargeWrite(buffer, front, 4, [&](size_t begin, size_t end) {
      widen(indices + begin, end - begin, table, buffer + 4 * begin);
    });
    buffer += 4 * front;
    count -= front;
  }
  expandIndicesInPlace(buffer, count, table);
}

void expandIndices(const uint8_t* indices, size_t count, const RgbaTable& table, uint8_t* rgba) {
  widen(indices, count, table, rgba);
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
