#include "core/animation/frame_palette.h"

#include <array>

#include "core/animation/pixel_values.h"
#include "core/codec/rgba_to_indexed.h"
#include "core/quantiser/neuquant.h"

namespace gifsmith::animation {

namespace {

constexpr uint8_t kReservedTransparent = 255;

bool anyTransparent(const std::vector<uint32_t>& values) {
  for (uint32_t v : values) {
    if (v == kTransparentValue) return true;
  }
  return false;
}

}  // namespace

void FramePalette::beginFrame(const RegionPixels& region) {
  region_ = &region;
  trained_ = false;
}

Outcome FramePalette::index(const std::vector<uint32_t>& values, uint16_t width, uint16_t height, int speed,
                            codec::IndexedFrame& out) {
  out.width = width;
  out.height = height;
  out.indices.resize(values.size());
  const bool hasTransparent = anyTransparent(values);
  if (global_) return indexGlobal(values, hasTransparent, out);
  if (indexExactly(values, hasTransparent, out)) return {};
  return indexReduced(values, width, height, speed, out);
}

Outcome FramePalette::indexGlobal(const std::vector<uint32_t>& values, bool hasTransparent,
                                  codec::IndexedFrame& out) const {
  // Transparent pixels get the lowest index that no opaque pixel of the frame uses (the
  // palette keeps one entry spare, so there is one): a frame of few colours keeps its indices,
  // and so its LZW code size, small.
  std::array<bool, 256> used{};
  constexpr uint32_t kPending = 256;
  uint32_t last = kTransparentValue;
  uint32_t lastIndex = kPending;
  for (size_t q = 0; q < values.size(); ++q) {
    const uint32_t v = values[q];
    if (v != last) {
      last = v;
      if (v == kTransparentValue) {
        lastIndex = kPending;
      } else {
        const int id = global_->find(v);
        // Only when the caller's pixels changed between the colour scan and addFrame.
        if (id < 0) return Error::generic("a frame holds a colour that the colour scan of the frames did not see");
        lastIndex = static_cast<uint32_t>(id);
        used[lastIndex] = true;
      }
    }
    // Transparent pixels are filled in below, once the free index is known.
    out.indices[q] = static_cast<uint8_t>(lastIndex);
  }
  out.palette.reset();
  if (!hasTransparent) {
    out.transparent.reset();
    return {};
  }
  uint8_t transparent = 0;
  while (used[transparent]) ++transparent;
  for (size_t q = 0; q < values.size(); ++q) {
    if (values[q] == kTransparentValue) out.indices[q] = transparent;
  }
  out.transparent = transparent;
  return {};
}

bool FramePalette::indexExactly(const std::vector<uint32_t>& values, bool hasTransparent, codec::IndexedFrame& out) {
  local_.reset(hasTransparent ? 255 : 256);
  uint32_t last = kTransparentValue;
  int lastId = 0;
  for (size_t q = 0; q < values.size(); ++q) {
    const uint32_t v = values[q];
    if (v != last) {
      last = v;
      lastId = v == kTransparentValue ? -2 : local_.findOrAdd(v);
      if (lastId == -1) return false;
    }
    // The transparent index follows the colours; it is known once they all are.
    out.indices[q] = static_cast<uint8_t>(lastId);
  }
  const uint8_t transparent = static_cast<uint8_t>(local_.count());
  if (hasTransparent) {
    for (size_t q = 0; q < values.size(); ++q) {
      if (values[q] == kTransparentValue) out.indices[q] = transparent;
    }
  }
  if (!out.palette) out.palette.emplace();
  out.palette->clear();
  local_.appendPalette(*out.palette, hasTransparent ? 1 : 0);
  if (hasTransparent) {
    out.transparent = transparent;
  } else {
    out.transparent.reset();
  }
  return true;
}

void FramePalette::trainReserved(int speed) {
  // Trained on the pixels every way must write (opaque and not free); on all opaque ones when
  // there are none, as in a region grown only to be cleared.
  const RegionPixels& r = *region_;
  const size_t n = r.values.size();
  size_t changed = 0;
  for (size_t q = 0; q < n; ++q) changed += r.values[q] != kTransparentValue && !r.free[q];
  const bool onlyChanged = changed > 0;
  training_.clear();
  for (size_t q = 0; q < n; ++q) {
    const uint32_t v = r.values[q];
    if (v == kTransparentValue || (onlyChanged && r.free[q])) continue;
    training_.resize(training_.size() + 4);
    toRgba(v, training_.data() + training_.size() - 4);
  }
  const quantiser::NeuQuant quantiser(training_.data(), training_.size() / 4, speed, 255);
  reducedPalette_.assign(256 * 3, 0);
  const uint8_t* map = quantiser.colourMap();
  for (uint32_t i = 0; i < quantiser.colourCount() && i < 255; ++i) {
    reducedPalette_[3 * i] = map[4 * i];
    reducedPalette_[3 * i + 1] = map[4 * i + 1];
    reducedPalette_[3 * i + 2] = map[4 * i + 2];
  }
  // Every region pixel once; transparent ones are written as index 255 whatever this says.
  rgba_.resize(n * 4);
  for (size_t q = 0; q < n; ++q) toRgba(r.values[q] | 0xFF000000u, rgba_.data() + 4 * q);
  mapped_.resize(n);
  quantiser.mapPixels(rgba_.data(), n, mapped_.data());
  trained_ = true;
}

Outcome FramePalette::indexReduced(const std::vector<uint32_t>& values, uint16_t width, uint16_t height, int speed,
                                   codec::IndexedFrame& out) {
  const bool hasTransparent = anyTransparent(values);
  if (!hasTransparent) {
    // Every pixel opaque: the encoder's own reduction of more than 256 colours.
    rgba_.resize(values.size() * 4);
    for (size_t q = 0; q < values.size(); ++q) toRgba(values[q], rgba_.data() + 4 * q);
    Result<codec::IndexedFrame> reduced = codec::rgbaToIndexed(width, height, rgba_, speed);
    if (!reduced.ok()) return reduced.error();
    out.indices = std::move(reduced.value().indices);
    out.palette = std::move(reduced.value().palette);
    out.transparent.reset();
    return {};
  }
  if (!trained_) trainReserved(speed);
  // A way of writing differs from the region only in free pixels made transparent, so every
  // opaque pixel it writes has its region value, mapped already.
  for (size_t q = 0; q < values.size(); ++q) {
    out.indices[q] = values[q] == kTransparentValue ? kReservedTransparent : mapped_[q];
  }
  out.palette = reducedPalette_;
  out.transparent = kReservedTransparent;
  return {};
}

}  // namespace gifsmith::animation
