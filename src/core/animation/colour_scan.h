// The colour scan before an animation is encoded: each frame's RGBA pixels are fed once, and
// the distinct opaque colours of all of them are counted in first-seen order, stopping for good
// at the 256th. At most 255 colours in all make a global palette with one entry left for
// transparency. Memory stays that of the 256-entry index, whatever the frame count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/animation/colour_index.h"

namespace gifsmith::animation {

class ColourScan {
 public:
  static constexpr uint32_t kMaxGlobalColours = 255;

  // `rgba` holds whole RGBA pixels (a partial trailing pixel is ignored).
  void feed(std::span<const uint8_t> rgba);

  size_t framesSeen() const { return frames_; }
  // True once more than kMaxGlobalColours colours have been seen.
  bool overflowed() const { return overflowed_; }
  // The colours seen, when not overflowed.
  const ColourIndex& colours() const { return colours_; }

 private:
  ColourIndex colours_{kMaxGlobalColours};
  bool overflowed_ = false;
  size_t frames_ = 0;
};

}  // namespace gifsmith::animation
