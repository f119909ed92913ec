#include "core/animation/colour_scan.h"

#include "core/animation/pixel_values.h"

namespace gifsmith::animation {

void ColourScan::keep(const uint8_t* p) {
  if (seen_++ % every_ != 0) return;
  if (sample_.size() >= 4 * kSampleLimit) {
    // Full: keep every other pixel, take half as many from now on.
    size_t to = 0;
    for (size_t from = 0; from < sample_.size(); from += 8, to += 4) {
      for (size_t c = 0; c < 4; ++c) sample_[to + c] = sample_[from + c];
    }
    sample_.resize(to);
    every_ *= 2;
    seen_ = 1;
  }
  sample_.insert(sample_.end(), {p[0], p[1], p[2], uint8_t{255}});
}

void ColourScan::feed(std::span<const uint8_t> rgba) {
  ++frames_;
  feedPixels(rgba.data(), rgba.size() / 4);
}

void ColourScan::feed(std::span<const uint8_t> rgba, uint32_t screenWidth, const ScreenRect& area) {
  ++frames_;
  const size_t rows = screenWidth == 0 ? 0 : rgba.size() / 4 / screenWidth;
  const ScreenRect r = area.clip(screenWidth, static_cast<uint32_t>(rows));
  for (uint32_t y = r.y0; y < r.y1; ++y) feedPixels(rgba.data() + (size_t(y) * screenWidth + r.x0) * 4, r.x1 - r.x0);
}

void ColourScan::feedPixels(const uint8_t* p, size_t count) {
  if (keepSample_) {
    if (sample_.empty()) sample_.reserve(4 * kSampleLimit);
    for (size_t i = 0; i < count; ++i) {
      if (pixelValue(p + 4 * i, alphaThreshold_) != kTransparentValue) keep(p + 4 * i);
    }
  }
  if (overflowed_) return;
  uint32_t last = kTransparentValue;
  for (size_t i = 0; i < count; ++i, p += 4) {
    const uint32_t v = pixelValue(p, alphaThreshold_);
    if (v == kTransparentValue || v == last) continue;
    last = v;
    if (colours_.findOrAdd(v) < 0) {
      overflowed_ = true;
      return;
    }
  }
}

}  // namespace gifsmith::animation
