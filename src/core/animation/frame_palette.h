// The palette of one frame of the animation and the indices of a way of writing it:
//   - an exact global palette (all frames together have fewer colours than the palette may
//     hold, so one entry is spare): its indices, and as the transparent index the lowest one
//     the frame does not use;
//   - a reduced global palette (trained on a sample of all frames): every region pixel mapped
//     once, with the chosen dithering; the entry after its colours is the transparent one;
//   - else an exact local palette when the way's colours fit (one entry fewer with a
//     transparent pixel, which takes the next index), in first-seen order;
//   - else a reduced local palette: NeuQuant and refinement over the region's opaque pixels,
//     one entry kept for transparency when any way may write a transparent pixel, so that no
//     opaque pixel can land on it. It is built once per frame and every region pixel mapped
//     once, so the ways of writing the frame share one palette and are compared on it.
// Everything a frame needs lives in this object; nothing is shared with other frames but the
// global palettes, which are read only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/result.h"
#include "core/codec/types.h"
#include "core/quantiser/dither.h"
#include "core/quantiser/palette_search.h"
#include "core/animation/changed_region.h"
#include "core/animation/colour_index.h"
#include "core/animation/unchanged_pixels.h"

namespace gifsmith::animation {

struct PaletteSettings {
  int speed = 10;          // NeuQuant sample factor, 1..30
  uint32_t colours = 256;  // largest palette a frame may have, 2..256
  quantiser::Dither dither = quantiser::Dither::None;
  bool refine = true;      // refine NeuQuant's palettes
  bool exactOnly = false;  // refuse a frame that would need colour reduction
};

// One reduced palette for the whole animation.
struct ReducedGlobal {
  explicit ReducedGlobal(std::vector<uint8_t> colours)
      : rgb(std::move(colours)), search(rgb), spread(quantiser::orderedSpread(rgb)) {}
  std::vector<uint8_t> rgb;  // the opaque entries; the index after them is transparent
  quantiser::PaletteSearch search;
  int spread;
  uint8_t transparentIndex() const { return static_cast<uint8_t>(rgb.size() / 3); }
};

// The text of the refusal under exactOnly.
inline constexpr const char* kNeedsReduction = "a frame needs colour reduction";

class FramePalette {
 public:
  void configure(const PaletteSettings& settings) { settings_ = settings; }
  // Frames from now on use this global palette (which outlives this object), or none. `entries`
  // is its colour table's size: when the colours fill it, a frame with transparent pixels that
  // uses every colour has no index left for them and gets an exact local palette instead.
  // With `partial`, the global palette holds only some frames' colours: a way with a colour
  // outside it gets a palette of its own instead of a refusal.
  void useGlobal(const ColourIndex* global, uint32_t entries = 256, bool partial = false) {
    global_ = global;
    globalEntries_ = entries;
    partialGlobal_ = partial;
  }
  void useReducedGlobal(const ReducedGlobal* global) { reducedGlobal_ = global; }

  // A new frame: forgets the previous frame's reduced palette and mapping.
  void beginFrame(const RegionPixels& pixels, const Region& region);

  // Fills `out`'s width, height, indices, palette and transparent index for `values`, a way of
  // writing the region given to beginFrame. Refuses a colour missing from the exact global
  // palette, and under exactOnly a way whose colours do not fit.
  Outcome index(const std::vector<uint32_t>& values, codec::IndexedFrame& out);

  // After index() gave `out` global indices: whether an exact local palette of the way's own
  // colours could give shorter codes (its indices need fewer bits than the global ones), and if
  // so, those local indices and palette in `out`. The caller writes both and keeps the smaller.
  bool indexLocally(const std::vector<uint32_t>& values, codec::IndexedFrame& out);

  // Bytes held between frames.
  size_t workingBytes() const {
    return mapped_.capacity() + training_.capacity() + rgba_.capacity() + reducedPalette_.capacity();
  }

 private:
  // False (and nothing refused) when no index is left for the transparent pixels, or a colour is
  // missing from a partial global palette.
  Result<bool> indexGlobal(const std::vector<uint32_t>& values, bool hasTransparent, codec::IndexedFrame& out) const;
  bool indexExactly(const std::vector<uint32_t>& values, bool hasTransparent, codec::IndexedFrame& out);
  void indexMapped(const std::vector<uint32_t>& values, bool hasTransparent, codec::IndexedFrame& out);
  void regionAsRgba();
  void mapReducedGlobal();
  void trainReduced();

  PaletteSettings settings_;
  const ColourIndex* global_ = nullptr;
  uint32_t globalEntries_ = 256;
  bool partialGlobal_ = false;
  const ReducedGlobal* reducedGlobal_ = nullptr;
  const RegionPixels* pixels_ = nullptr;
  Region region_;
  ColourIndex local_;
  // This frame's mapping of every region pixel, once made: its palette (none for the reduced
  // global one) and transparent index.
  bool ready_ = false;
  std::vector<uint8_t> reducedPalette_;
  uint8_t mappedTransparent_ = 0;
  bool mappedLocal_ = false;
  std::vector<uint8_t> mapped_;
  std::vector<uint8_t> training_;
  std::vector<uint8_t> rgba_;
};

}  // namespace gifsmith::animation
