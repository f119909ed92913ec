// A rectangle of the screen in pixels, end-exclusive: what a frame of an animation changed
// against the one before it, so that work on a frame can keep to that area.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace gifsmith {

struct ScreenRect {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  static ScreenRect whole(uint32_t width, uint32_t height) { return {0, 0, width, height}; }

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  size_t pixels() const { return empty() ? 0 : size_t(x1 - x0) * (y1 - y0); }
  bool covers(uint32_t width, uint32_t height) const { return x0 == 0 && y0 == 0 && x1 >= width && y1 >= height; }
  bool operator==(const ScreenRect&) const = default;

  // The smallest rectangle holding both; an empty one adds nothing.
  ScreenRect unite(const ScreenRect& o) const {
    if (o.empty()) return *this;
    if (empty()) return o;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  // Cut to a width x height screen.
  ScreenRect clip(uint32_t width, uint32_t height) const {
    ScreenRect r{std::min(x0, width), std::min(y0, height), std::min(x1, width), std::min(y1, height)};
    return r.empty() ? ScreenRect{} : r;
  }
};

}  // namespace gifsmith
