// Mapping a rectangle of pixels onto a palette with or without dithering:
//   - None: each pixel's nearest entry;
//   - FloydSteinberg: error diffusion, the rows alternately left to right and right to left
//     (serpentine), so that the error does not drift towards one side;
//   - Ordered: an 8 x 8 threshold matrix added to each pixel before its nearest entry is taken.
//     The offset depends only on the pixel's position on the screen (originX/originY give the
//     rectangle's place), so a pixel that is the same in two frames maps to the same entry in
//     both, and frame differencing keeps working.
// Transparent pixels (alpha 0) get `transparentIndex`, and error diffusion passes over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/quantiser/palette_search.h"

namespace gifsmith::quantiser {

enum class Dither : uint8_t { None = 0, FloydSteinberg = 1, Ordered = 2 };

// The most either dithering moves a pixel's colour, per channel, before its nearest entry is
// taken (the carried error is cut back to it; the ordered matrix spans at most 128 levels).
inline constexpr int kMaxDitherOffset = 64;

// Amplitude of the ordered matrix for this palette, in channel levels: about the spacing of
// neighbouring entries, so that dithering spreads between neighbours and no farther.
int orderedSpread(std::span<const uint8_t> rgb);

struct DitherArea {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t originX = 0;  // screen position of the first pixel, for the ordered matrix
  uint32_t originY = 0;
};

// Pixels a chunk of the mapping holds: enough that a chunk's answer cache warms up and handing it
// to a thread pays, few enough that a photograph splits over all threads.
inline constexpr size_t kMapChunkPixels = size_t{1} << 14;

// Maps width * height RGBA pixels (`rgba`, rows top to bottom) to indices of `rgb` (the palette
// that `search` was built from). `spread` is orderedSpread(rgb) for Ordered, unused otherwise.
// Without dithering and with Ordered, pictures of kMinPixelsForThreads or more are mapped in
// chunks over up to `threads` threads, with the same result for any count; Floyd-Steinberg
// carries each pixel's error to the next and runs on the calling thread.
void mapDithered(const uint8_t* rgba, const DitherArea& area, std::span<const uint8_t> rgb, const PaletteSearch& search,
                 Dither dither, int spread, uint8_t transparentIndex, uint8_t* out, size_t threads = 1);

}  // namespace gifsmith::quantiser
