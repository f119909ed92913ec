/*
 * Compares packed pixel screens row by row to decide how little of a frame has to be written.
 * writePending runs snapUnchanged first, which edits the target in place, and then changedRegion,
 * whose exact compares no longer see the snapped pixels as touched. Neither keeps state between
 * calls.
 */
#include "core/animation/changed_region.h"

#include <cstring>

#include "core/animation/pixel_values.h"

namespace gifsmith::animation {

Region changedRegion(const uint32_t* target, const uint32_t* shown, const uint32_t* next, uint16_t width,
                     const ScreenRect& scope) {
  const int x0 = int(scope.x0), x1 = int(scope.x1);
  int minX = width, maxX = -1, minY = -1, maxY = -1;
  bool clear = false;
  for (int y = int(scope.y0); y < int(scope.y1) && x0 < x1; ++y) {
    const size_t row = size_t(y) * width;
    const uint32_t* t = target + row;
    const uint32_t* s = shown + row;
    const uint32_t* n = next ? next + row : nullptr;
    // A row the frame leaves as shown, and that the next frame does not change either (so none
    // of it turns transparent), is skipped by two vector compares.
    if (std::memcmp(t, s, size_t{width} * sizeof(uint32_t)) == 0 &&
        (!n || std::memcmp(t, n, size_t{width} * sizeof(uint32_t)) == 0)) {
      continue;
    }
    // Only the first and last touched pixel of a row matter: scan in from both ends.
    int first = -1;
    for (int x = x0; x < x1; ++x) {
      const bool turnsClear = n && t[x] != kTransparentValue && n[x] == kTransparentValue;
      if (t[x] != s[x] || turnsClear) {
        first = x;
        break;
      }
    }
    // The row compare also fails when the next frame only recolours opaque pixels, or for a
    // difference outside the scope; neither touches the box.
    if (first < 0) continue;
    int last = first;
    for (int x = x1 - 1; x > first; --x) {
      const bool turnsClear = n && t[x] != kTransparentValue && n[x] == kTransparentValue;
      if (t[x] != s[x] || turnsClear) {
        last = x;
        break;
      }
    }
    // Needs its own pass: the end scans stop at the first touched pixel, which may only have
    // changed colour, while one that turns transparent lies between them.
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
  // Both bounds are inclusive, hence the + 1: minX 3 and maxX 7 give a width of 5.
  return Region{static_cast<uint16_t>(minX),
                static_cast<uint16_t>(minY),
                static_cast<uint16_t>(maxX - minX + 1),
                static_cast<uint16_t>(maxY - minY + 1),
                clear};
}

}  // namespace gifsmith::animation

namespace gifsmith::animation {

void snapUnchanged(uint32_t* target, const uint32_t* shown, size_t count, uint8_t tolerance) {
  if (tolerance == 0) return;
  const int tol = tolerance;
  for (size_t p = 0; p < count; ++p) {
    const uint32_t t = target[p];
    const uint32_t s = shown[p];
    // Snapping across transparency would make an opaque pixel vanish or a transparent one appear,
    // so only opaque pairs are measured.
    if (t == s || t == kTransparentValue || s == kTransparentValue) continue;
    const int dr = int(t & 0xFF) - int(s & 0xFF);
    const int dg = int((t >> 8) & 0xFF) - int((s >> 8) & 0xFF);
    const int db = int((t >> 16) & 0xFF) - int((s >> 16) & 0xFF);
    // With tolerance 3, a red of 103 over a shown 100 snaps, but 104 keeps the whole pixel as it
    // is.
    if (dr <= tol && dr >= -tol && dg <= tol && dg >= -tol && db <= tol && db >= -tol) target[p] = s;
  }
}

}  // namespace gifsmith::animation

namespace gifsmith::animation {

void snapUnchanged(uint32_t* target, const uint32_t* shown, uint16_t width, const ScreenRect& area, uint8_t tolerance) {
  if (tolerance == 0 || area.empty()) return;
  for (uint32_t y = area.y0; y < area.y1; ++y) {
    // Includes x0, so width 10, y 2 and x0 3 start at index 23.
    const size_t row = size_t(y) * width + area.x0;
    snapUnchanged(target + row, shown + row, area.x1 - area.x0, tolerance);
  }
}

}  // namespace gifsmith::animation
