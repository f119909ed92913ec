#include "core/animation/frame_palette.h"

#include <array>

#include "core/codec/lzw_encoder.h"
#include "core/quantiser/palette_refinement.h"
#include "core/animation/pixel_values.h"

namespace gifsmith::animation {

namespace {

bool anyTransparent(const std::vector<uint32_t>& values) {
  for (uint32_t v : values) {
    if (v == kTransparentValue) return true;
  }
  return false;
}

}  // namespace

void FramePalette::beginFrame(const RegionPixels& pixels, const Region& region) {
  pixels_ = &pixels;
  region_ = region;
  ready_ = false;
}

Outcome FramePalette::index(const std::vector<uint32_t>& values, codec::IndexedFrame& out) {
  out.width = region_.width;
  out.height = region_.height;
  out.indices.resize(values.size());
  const bool hasTransparent = anyTransparent(values);
  if (global_) {
    Result<bool> indexed = indexGlobal(values, hasTransparent, out);
    if (!indexed.ok()) return indexed.error();
    if (indexed.value()) return {};
    // Else a palette of the way's own, as without a global one.
  } else if (reducedGlobal_) {
    if (!ready_) mapReducedGlobal();
    indexMapped(values, hasTransparent, out);
    return {};
  }
  if (indexExactly(values, hasTransparent, out)) return {};
  if (settings_.exactOnly) return Error::generic(kNeedsReduction);
  if (!ready_) trainReduced();
  indexMapped(values, hasTransparent, out);
  return {};
}

bool FramePalette::indexLocally(const std::vector<uint32_t>& values, codec::IndexedFrame& out) {
  if (!global_ || out.palette) return false;
  const uint8_t globalBits = codec::lzwMinCodeSize(out.indices.data(), out.indices.size());
  if (globalBits <= 2) return false;
  // The way's colours and its transparent index, counted before anything is rewritten.
  local_.reset(settings_.colours);
  bool hasTransparent = false;
  for (uint32_t v : values) {
    if (v == kTransparentValue) {
      hasTransparent = true;
    } else if (local_.findOrAdd(v) < 0) {
      return false;
    }
  }
  const uint32_t entries = local_.count() + (hasTransparent ? 1 : 0);
  uint8_t localBits = 2;
  while ((1u << localBits) < entries) ++localBits;
  if (localBits >= globalBits) return false;
  return indexExactly(values, hasTransparent, out);
}

Result<bool> FramePalette::indexGlobal(const std::vector<uint32_t>& values, bool hasTransparent,
                                       codec::IndexedFrame& out) const {
  // Transparent pixels get the lowest index of the colour table that no opaque pixel of the
  // frame uses: a frame of few colours keeps its indices, and so its LZW code size, small.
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
        if (id < 0 && partialGlobal_) return false;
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
    return true;
  }
  uint32_t free = 0;
  while (free < globalEntries_ && used[free]) ++free;
  if (free == globalEntries_) return false;
  const uint8_t transparent = static_cast<uint8_t>(free);
  for (size_t q = 0; q < values.size(); ++q) {
    if (values[q] == kTransparentValue) out.indices[q] = transparent;
  }
  out.transparent = transparent;
  return true;
}

bool FramePalette::indexExactly(const std::vector<uint32_t>& values, bool hasTransparent, codec::IndexedFrame& out) {
  local_.reset(hasTransparent ? settings_.colours - 1 : settings_.colours);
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

void FramePalette::regionAsRgba() {
  const std::vector<uint32_t>& values = pixels_->values;
  rgba_.resize(values.size() * 4);
  for (size_t q = 0; q < values.size(); ++q) toRgba(values[q], rgba_.data() + 4 * q);
}

void FramePalette::mapReducedGlobal() {
  const ReducedGlobal& g = *reducedGlobal_;
  regionAsRgba();
  mapped_.resize(pixels_->values.size());
  const quantiser::DitherArea area{region_.width, region_.height, region_.left, region_.top};
  quantiser::mapDithered(
      rgba_.data(), area, g.rgb, g.search, settings_.dither, g.spread, g.transparentIndex(), mapped_.data());
  mappedTransparent_ = g.transparentIndex();
  mappedLocal_ = false;
  ready_ = true;
}

void FramePalette::trainReduced() {
  // Trained on every opaque pixel of the region: the ways write them all in some mix. An
  // entry is kept for transparency when any way can write a transparent pixel.
  const RegionPixels& r = *pixels_;
  const bool reserve = r.freeCount > 0 || anyTransparent(r.values);
  const uint32_t opaqueColours = reserve ? settings_.colours - 1 : settings_.colours;
  regionAsRgba();
  training_.clear();
  for (size_t q = 0; q < r.values.size(); ++q) {
    if (r.values[q] == kTransparentValue) continue;
    const uint8_t* px = rgba_.data() + 4 * q;
    training_.insert(training_.end(), px, px + 4);
  }
  std::vector<uint8_t> palette =
      quantiser::buildPalette(training_.data(), training_.size() / 4, opaqueColours, settings_.speed, settings_.refine);
  const quantiser::PaletteSearch search(palette);
  const int spread = settings_.dither == quantiser::Dither::Ordered ? quantiser::orderedSpread(palette) : 0;
  mapped_.resize(r.values.size());
  const quantiser::DitherArea area{region_.width, region_.height, region_.left, region_.top};
  mappedTransparent_ = static_cast<uint8_t>(opaqueColours);
  quantiser::mapDithered(
      rgba_.data(), area, palette, search, settings_.dither, spread, mappedTransparent_, mapped_.data());
  reducedPalette_ = std::move(palette);
  if (reserve) reducedPalette_.insert(reducedPalette_.end(), 3, uint8_t{0});
  mappedLocal_ = true;
  ready_ = true;
}

void FramePalette::indexMapped(const std::vector<uint32_t>& values, bool hasTransparent, codec::IndexedFrame& out) {
  // A way of writing differs from the region only in free pixels made transparent, so every
  // opaque pixel it writes has its region value, mapped already.
  for (size_t q = 0; q < values.size(); ++q) {
    out.indices[q] = values[q] == kTransparentValue ? mappedTransparent_ : mapped_[q];
  }
  if (mappedLocal_) {
    out.palette = reducedPalette_;
  } else {
    out.palette.reset();
  }
  if (hasTransparent) {
    out.transparent = mappedTransparent_;
  } else {
    out.transparent.reset();
  }
}

}  // namespace gifsmith::animation
