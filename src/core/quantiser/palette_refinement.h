// Palette refinement after NeuQuant: Lloyd (k-means) passes over a sample of opaque pixels.
// NeuQuant places its entries by a learning schedule that ends before they settle; a few passes
// that move every entry to the mean of the pixels nearest to it lower the squared error of the
// mapping, which NeuQuant alone does not minimise. Entries that no pixel chooses (unused or
// duplicate ones) are moved onto the pixels the palette serves worst, so every entry works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifsmith::quantiser {

// Runs `passes` passes over `count` RGBA pixels (alpha ignored) on `rgb`, 3 bytes per entry
// (1 to 256 entries). Stops early once no entry moves. From kMinPixelsForThreads pixels on,
// each pass's searches and sums are split over up to `threads` threads; the palette is the
// same for any thread count.
void refinePalette(std::vector<uint8_t>& rgb, const uint8_t* rgba, size_t count, int passes, size_t threads = 1);

// A palette of at most `colours` (1 to 256) entries for `count` opaque RGBA pixels: NeuQuant
// with sample factor `speed`, then, with `refine`, refinePalette over a sample whose size and
// pass count follow the speed. Always `colours` entries (NeuQuant's map size).
std::vector<uint8_t> buildPalette(const uint8_t* rgba, size_t count, uint32_t colours, int speed, bool refine,
                                  size_t threads = 1);

}  // namespace gifsmith::quantiser
