#include "core/animation/changed_region.h"

#include "core/animation/pixel_values.h"

namespace gifsmith::animation {

Region changedRegion(const uint32_t* target, const uint32_t* shown, const uint32_t* next, uint16_t width,
                     uint16_t height) {
  int minX = width, maxX = -1, minY = -1, maxY = -1;
  bool clear = false;
  for (int y = 0; y < height; ++y) {
    const size_t row = size_t(y) * width;
    const uint32_t* t = target + row;
    const uint32_t* s = shown + row;
    const uint32_t* n = next ? next + row : nullptr;
    // Only the first and last touched pixel of a row matter: scan in from both ends.
    int first = -1;
    for (int x = 0; x < width; ++x) {
      const bool turnsClear = n && t[x] != kTransparentValue && n[x] == kTransparentValue;
      if (t[x] != s[x] || turnsClear) {
        first = x;
        break;
      }
    }
    if (first < 0) continue;
    int last = first;
    for (int x = width - 1; x > first; --x) {
      const bool turnsClear = n && t[x] != kTransparentValue && n[x] == kTransparentValue;
      if (t[x] != s[x] || turnsClear) {
        last = x;
        break;
      }
    }
    if (n && !clear) {
      for (int x = first; x <= last; ++x) {
        if (t[x] != kTransparentValue && n[x] == kTransparentValue) {
          clear = true;
          break;
        }
      }
    }
    if (first < minX) minX = first;
    if (last > maxX) maxX = last;
    if (minY < 0) minY = y;
    maxY = y;
  }
  if (maxX < 0) return Region{};
  return Region{static_cast<uint16_t>(minX), static_cast<uint16_t>(minY), static_cast<uint16_t>(maxX - minX + 1),
                static_cast<uint16_t>(maxY - minY + 1), clear};
}

}  // namespace gifsmith::animation
