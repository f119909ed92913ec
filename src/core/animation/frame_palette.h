// The palette of one frame of the animation and the indices of a way of writing it:
//   - a global palette (all frames together have at most 255 colours, so one entry is spare):
//     its indices, and as the transparent index the lowest one the frame does not use;
//   - else an exact local palette when the way's colours fit (255 with a transparent pixel,
//     which takes the next index; 256 without), in first-seen order;
//   - else, without transparent pixels, the encoder's own colour reduction (NeuQuant, 256);
//   - else NeuQuant with 255 colours and index 255 kept for transparency alone, so that no
//     opaque pixel can land on the transparent index. It is trained once per frame and every
//     region pixel mapped once, so the ways of writing the frame share one training and are
//     compared on one palette.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/animation/colour_index.h"
#include "core/animation/unchanged_pixels.h"
#include "core/codec/types.h"
#include "core/common/result.h"

namespace gifsmith::animation {

class FramePalette {
 public:
  // Frames from now on use this global palette (`global` outlives this object).
  void useGlobal(const ColourIndex* global) { global_ = global; }

  // A new frame: forgets the previous frame's NeuQuant palette.
  void beginFrame(const RegionPixels& region);

  // Fills `out`'s width, height, indices, palette and transparent index for `values`, a way of
  // writing the region given to beginFrame. Refuses a colour missing from the global palette.
  Outcome index(const std::vector<uint32_t>& values, uint16_t width, uint16_t height, int speed,
                codec::IndexedFrame& out);

  // Bytes held between frames.
  size_t workingBytes() const {
    return mapped_.capacity() + training_.capacity() + rgba_.capacity() + reducedPalette_.capacity();
  }

 private:
  Outcome indexGlobal(const std::vector<uint32_t>& values, bool hasTransparent, codec::IndexedFrame& out) const;
  bool indexExactly(const std::vector<uint32_t>& values, bool hasTransparent, codec::IndexedFrame& out);
  Outcome indexReduced(const std::vector<uint32_t>& values, uint16_t width, uint16_t height, int speed,
                       codec::IndexedFrame& out);
  void trainReserved(int speed);

  const ColourIndex* global_ = nullptr;
  const RegionPixels* region_ = nullptr;
  ColourIndex local_;
  // The NeuQuant palette with index 255 reserved, once trained for this frame, and every opaque
  // region pixel's index in it.
  bool trained_ = false;
  std::vector<uint8_t> reducedPalette_;
  std::vector<uint8_t> mapped_;
  std::vector<uint8_t> training_;
  std::vector<uint8_t> rgba_;
};

}  // namespace gifsmith::animation
