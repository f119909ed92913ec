#include "core/codec/exact_palette.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

namespace gifsmith::codec {
namespace {

constexpr uint32_t kMaxColours = 256;
// 1024 slots for at most 256 colours: open addressing stays at a quarter full or less, so a
// lookup rarely probes twice, and the table fits in L1.
constexpr int kSlotBits = 10;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
// Alpha 127 never survives the reduction, so this key marks an empty slot.
constexpr uint32_t kEmpty = 0x7F000000u;

// Distinct colours numbered in the order they are first seen.
class ColourIds {
 public:
  ColourIds() { keys_.fill(kEmpty); }

  // The colour's number, or -1 when it would be the 257th.
  int findOrAdd(uint32_t colour) {
    uint32_t slot = (colour * 0x9E3779B1u) >> (32 - kSlotBits);
    for (;;) {
      const uint32_t key = keys_[slot];
      if (key == colour) return ids_[slot];
      if (key == kEmpty) {
        if (count_ == kMaxColours) return -1;
        keys_[slot] = colour;
        ids_[slot] = static_cast<uint8_t>(count_);
        colours_[count_] = colour;
        return static_cast<int>(count_++);
      }
      slot = (slot + 1) & kSlotMask;
    }
  }

  uint32_t count() const { return count_; }
  uint32_t colour(uint32_t id) const { return colours_[id]; }

 private:
  std::array<uint32_t, size_t{1} << kSlotBits> keys_;
  std::array<uint8_t, size_t{1} << kSlotBits> ids_{};
  std::array<uint32_t, kMaxColours> colours_{};
  uint32_t count_ = 0;
};

struct Collected {
  bool complete = false;  // false: a 257th colour turned up
  bool hasTransparent = false;
  uint32_t transparent = 0;  // the last alpha-0 pixel's reduced colour
};

// One pixel's reduced colour. On little-endian machines the four bytes are one load and the
// alpha is reduced without a branch (transparent pixels can be scattered at random).
template <int kBytesPerPixel>
inline uint32_t loadReduced(const uint8_t* p) {
  if constexpr (kBytesPerPixel == 4 && std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    const uint32_t opaque = 0u - static_cast<uint32_t>((v >> 24) != 0);
    return (v & 0x00FFFFFFu) | (opaque & 0xFF000000u);
  } else {
    return reducedColour(p[0], p[1], p[2], kBytesPerPixel == 4 ? p[3] : 255);
  }
}

// Numbers every pixel's reduced colour in first-seen order. Every pixel probes the table:
// on dithered content a "same as the pixel before" shortcut is a branch that goes either way
// at random and costs more than the probe it saves, while a probe of an L1-resident table hits
// its first slot almost always. The transparent colour is tracked without a branch too.
template <int kBytesPerPixel>
Collected collect(const uint8_t* pixels, size_t count, uint8_t* indices, ColourIds& ids) {
  Collected out;
  uint32_t transparent = 0;
  uint32_t seenTransparent = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t colour = loadReduced<kBytesPerPixel>(pixels + kBytesPerPixel * i);
    const int id = ids.findOrAdd(colour);
    if (id < 0) return out;
    const uint32_t clear = static_cast<uint32_t>((colour >> 24) == 0);
    seenTransparent |= clear;
    transparent = clear ? colour : transparent;
    indices[i] = static_cast<uint8_t>(id);
  }
  out.complete = true;
  out.hasTransparent = seenTransparent != 0;
  out.transparent = transparent;
  return out;
}

// Orders by red, then green, then blue, then alpha.
uint32_t sortKey(uint32_t colour) {
  return (colour & 0xFFu) << 24 | (colour >> 8 & 0xFFu) << 16 | (colour >> 16 & 0xFFu) << 8 | colour >> 24;
}

}  // namespace

std::optional<ExactPalette> indexExactly(const uint8_t* pixels, size_t count, int bytesPerPixel, uint8_t* indices) {
  ColourIds ids;
  const Collected collected =
      bytesPerPixel == 4 ? collect<4>(pixels, count, indices, ids) : collect<3>(pixels, count, indices, ids);
  if (!collected.complete) return std::nullopt;

  // Sorting the colours makes the palette independent of pixel order and of the hash.
  const uint32_t n = ids.count();
  std::array<uint8_t, kMaxColours> order{};
  std::iota(order.begin(), order.begin() + n, 0);
  std::sort(order.begin(), order.begin() + n, [&](uint8_t x, uint8_t y) {
    return sortKey(ids.colour(x)) < sortKey(ids.colour(y));
  });
  std::array<uint8_t, kMaxColours> position{};
  ExactPalette out;
  out.palette.resize(3 * size_t{n});
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t colour = ids.colour(order[i]);
    position[order[i]] = static_cast<uint8_t>(i);
    out.palette[3 * i] = static_cast<uint8_t>(colour);
    out.palette[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
    out.palette[3 * i + 2] = static_cast<uint8_t>(colour >> 16);
  }
  for (size_t i = 0; i < count; ++i) indices[i] = position[indices[i]];
  if (collected.hasTransparent) {
    out.transparent = position[static_cast<uint8_t>(ids.findOrAdd(collected.transparent))];
  }
  return out;
}

}  // namespace gifsmith::codec
