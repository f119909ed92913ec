// The rectangle a frame must write: the bounding box of the pixels whose target differs from
// what the picture shows, grown over the pixels that are opaque now and transparent in the next
// frame. Drawing cannot make a pixel transparent, so those are cleared by disposing of this
// frame with Background, which clears exactly its rectangle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/animation/screen_rect.h"

namespace gifsmith::animation {

struct Region {
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  // Some pixel turns transparent in the next frame: dispose of this one with Background.
  bool clear = false;
};

// `target`, `shown` and `next` (null for the last frame) hold width * height pixel values; only
// `scope` is searched, the caller knowing that nothing outside it differs. With nothing to touch
// the region is the 1 x 1 rectangle at the origin, so that the frame (and its delay) is still
// written.
Region changedRegion(const uint32_t* target, const uint32_t* shown, const uint32_t* next, uint16_t width,
                     const ScreenRect& scope);

}  // namespace gifsmith::animation

namespace gifsmith::animation {

// Pixels of `target` that are opaque, shown opaque, and differ from what is shown by at most
// `tolerance` in each of red, green and blue are set to the shown value: they count as
// unchanged, so a noisy frame writes only what visibly changed. What is shown then stays within
// `tolerance` of every frame's own pixels. Nothing happens for tolerance 0.
void snapUnchanged(uint32_t* target, const uint32_t* shown, size_t count, uint8_t tolerance);
// The same over the rows of `area` of width-wide screens.
void snapUnchanged(uint32_t* target, const uint32_t* shown, uint16_t width, const ScreenRect& area, uint8_t tolerance);

}  // namespace gifsmith::animation
