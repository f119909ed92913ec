// Distinct opaque pixel values numbered in the order they are first seen, up to a limit of at
// most 256: the global palette, the colour scan and each frame's exact local palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/animation/pixel_values.h"

namespace gifsmith::animation {

class ColourIndex {
 public:
  static constexpr uint32_t kMaxColours = 256;

  explicit ColourIndex(uint32_t limit = kMaxColours) : limit_(limit > kMaxColours ? kMaxColours : limit) {
    keys_.fill(kTransparentValue);
  }

  // Empties the index and sets a new limit.
  void reset(uint32_t limit) {
    if (count_ != 0) keys_.fill(kTransparentValue);
    count_ = 0;
    limit_ = limit > kMaxColours ? kMaxColours : limit;
  }

  // The value's number, adding it when new; -1 when it would be one more than the limit.
  // `value` must be opaque (non-zero).
  int findOrAdd(uint32_t value) {
    for (uint32_t slot = slotOf(value);; slot = (slot + 1) & kSlotMask) {
      const uint32_t key = keys_[slot];
      if (key == value) return ids_[slot];
      if (key == kTransparentValue) {
        if (count_ == limit_) return -1;
        keys_[slot] = value;
        ids_[slot] = static_cast<uint8_t>(count_);
        colours_[count_] = value;
        return static_cast<int>(count_++);
      }
    }
  }

  // The value's number, or -1 when it is not in the index.
  int find(uint32_t value) const {
    for (uint32_t slot = slotOf(value);; slot = (slot + 1) & kSlotMask) {
      const uint32_t key = keys_[slot];
      if (key == value) return ids_[slot];
      if (key == kTransparentValue) return -1;
    }
  }

  uint32_t count() const { return count_; }
  uint32_t limit() const { return limit_; }
  uint32_t colour(uint32_t id) const { return colours_[id]; }

  // r, g, b of every colour in number order, then `extra` black entries.
  void appendPalette(std::vector<uint8_t>& out, size_t extra) const {
    for (uint32_t i = 0; i < count_; ++i) {
      out.push_back(static_cast<uint8_t>(colours_[i]));
      out.push_back(static_cast<uint8_t>(colours_[i] >> 8));
      out.push_back(static_cast<uint8_t>(colours_[i] >> 16));
    }
    out.insert(out.end(), 3 * extra, uint8_t{0});
  }

 private:
  // 1024 slots for at most 256 values: a quarter full at most, so lookups rarely probe twice.
  static constexpr int kSlotBits = 10;
  static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
  static uint32_t slotOf(uint32_t value) { return (value * 0x9E3779B1u) >> (32 - kSlotBits); }

  std::array<uint32_t, size_t{1} << kSlotBits> keys_;
  std::array<uint8_t, size_t{1} << kSlotBits> ids_{};
  std::array<uint32_t, kMaxColours> colours_{};
  uint32_t count_ = 0;
  uint32_t limit_;
};

}  // namespace gifsmith::animation
