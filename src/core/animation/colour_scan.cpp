#include "core/animation/colour_scan.h"

#include "core/animation/pixel_values.h"

namespace gifsmith::animation {

void ColourScan::feed(std::span<const uint8_t> rgba) {
  ++frames_;
  if (overflowed_) return;
  const size_t count = rgba.size() / 4;
  const uint8_t* p = rgba.data();
  uint32_t last = kTransparentValue;
  for (size_t i = 0; i < count; ++i, p += 4) {
    const uint32_t v = pixelValue(p);
    if (v == kTransparentValue || v == last) continue;
    last = v;
    if (colours_.findOrAdd(v) < 0) {
      overflowed_ = true;
      return;
    }
  }
}

}  // namespace gifsmith::animation
