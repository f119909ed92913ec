#include "core/animation/colour_scan.h"

#include <algorithm>
#include <bit>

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
  const size_t count = rgba.size() / 4;
  const uint8_t* p = rgba.data();
  if (keepSample_) {
    if (sample_.empty()) sample_.reserve(4 * kSampleLimit);
    for (size_t i = 0; i < count; ++i) {
      if (pixelValue(p + 4 * i, alphaThreshold_) != kTransparentValue) keep(p + 4 * i);
    }
  }
  if (overflowed_) return;
  countChanges(p, count);
}

void ColourScan::countChanges(const uint8_t* rgba, size_t count) {
  // The first frame changes every pixel from transparent, as the engine sees it.
  if (last_.size() != count) last_.assign(count, kNoColour);
  FrameUse use;
  uint32_t lastValue = kTransparentValue;
  int lastId = kNoColour;
  const uint8_t* p = rgba;
  for (size_t i = 0; i < count; ++i, p += 4) {
    const uint32_t v = pixelValue(p, alphaThreshold_);
    if (v != lastValue) {
      lastValue = v;
      lastId = v == kTransparentValue ? kNoColour : colours_.findOrAdd(v);
      if (lastId < 0) {
        overflowed_ = true;
        last_ = {};
        frameUses_ = {};
        return;
      }
    }
    if (last_[i] == lastId) continue;
    last_[i] = static_cast<uint8_t>(lastId);
    if (lastId == kNoColour) continue;
    use.colours.set(static_cast<size_t>(lastId));
    ++changedPixels_[static_cast<size_t>(lastId)];
    ++use.pixels;
  }
  for (uint32_t id = 0; id < colours_.count(); ++id) changingFrames_[id] += use.colours[id];
  frameUses_.push_back(use);
}

uint64_t ColourScan::codeBits(const std::array<uint8_t, ColourIndex::kMaxColours>& rank) const {
  uint64_t bits = 0;
  for (const FrameUse& use : frameUses_) {
    uint32_t highest = 0;
    for (uint32_t id = 0; id < colours_.count(); ++id) {
      if (use.colours[id] && rank[id] > highest) highest = rank[id];
    }
    // One index more for the transparent pixels most frames have.
    const int width = std::max(2, static_cast<int>(std::bit_width(highest + 1)));
    bits += use.pixels * static_cast<uint64_t>(width);
  }
  return bits;
}

ColourIndex ColourScan::byUse() const {
  std::array<uint8_t, ColourIndex::kMaxColours> order{};
  const uint32_t n = colours_.count();
  for (uint32_t id = 0; id < n; ++id) order[id] = static_cast<uint8_t>(id);
  std::stable_sort(order.begin(), order.begin() + n, [this](uint8_t a, uint8_t b) {
    if (changingFrames_[a] != changingFrames_[b]) return changingFrames_[a] > changingFrames_[b];
    return changedPixels_[a] > changedPixels_[b];
  });
  std::array<uint8_t, ColourIndex::kMaxColours> rank{};
  std::array<uint8_t, ColourIndex::kMaxColours> firstSeen{};
  for (uint32_t k = 0; k < n; ++k) {
    rank[order[k]] = static_cast<uint8_t>(k);
    firstSeen[k] = static_cast<uint8_t>(k);
  }
  if (codeBits(firstSeen) <= codeBits(rank)) return colours_;
  ColourIndex ordered(colours_.count());
  for (uint32_t k = 0; k < n; ++k) ordered.findOrAdd(colours_.colour(order[k]));
  return ordered;
}

}  // namespace gifsmith::animation
