#include "core/animation/colour_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/codec/gif_writer.h"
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

void ColourScan::feed(std::span<const uint8_t> rgba, const ScreenRect* area) {
  const size_t count = rgba.size() / 4;
  const size_t width = width_ == 0 ? count : width_;
  const bool whole = area == nullptr || frames_ == 0 || width == 0;
  ++frames_;
  if (whole) {
    samplePixels(rgba.data(), count);
    scanChanges(rgba.data(), count, nullptr);
    return;
  }
  const ScreenRect r = area->clip(static_cast<uint32_t>(width), static_cast<uint32_t>(count / width));
  for (uint32_t y = r.y0; y < r.y1; ++y) samplePixels(rgba.data() + (size_t(y) * width + r.x0) * 4, r.x1 - r.x0);
  scanChanges(rgba.data(), count, &r);
}

void ColourScan::samplePixels(const uint8_t* p, size_t count) {
  if (!keepSample_) return;
  if (sample_.empty()) sample_.reserve(4 * kSampleLimit);
  for (size_t i = 0; i < count; ++i) {
    if (pixelValue(p + 4 * i, alphaThreshold_) != kTransparentValue) keep(p + 4 * i);
  }
}

void ColourScan::scanChanges(const uint8_t* rgba, size_t count, const ScreenRect* area) {
  // One pass over the pixels: those that differ from the last frame (the first frame changes
  // every opaque pixel from transparent) number their colours, count them, and bound the box.
  // With an area, the pixels outside it are the last frame's and are not looked at.
  if (lastValues_.size() != count) lastValues_.assign(count, kTransparentValue);
  const size_t width = width_ == 0 ? count : width_;
  const size_t rowCount = width == 0 ? 0 : (count + width - 1) / width;
  const size_t x0 = area ? area->x0 : 0, x1 = area ? std::min<size_t>(area->x1, width) : width;
  const size_t y0 = area ? area->y0 : 0, y1 = area ? std::min<size_t>(area->y1, rowCount) : rowCount;
  size_t minX = width, maxX = 0, minY = count, maxY = 0;
  FrameUse use;
  uint32_t runValue = kTransparentValue;
  int runId = -1;
  rowValues_.resize(width);
  for (size_t y = y0; y < y1 && x0 < x1; ++y) {
    const size_t row = y * width;
    const size_t begin = row + x0;
    const size_t end = std::min(count, row + x1);
    if (begin >= end) continue;
    // Most rows of an animation do not change: a vector conversion and compare skips them.
    toPixelValues(rgba + 4 * begin, end - begin, rowValues_.data(), alphaThreshold_);
    if (std::memcmp(rowValues_.data(), lastValues_.data() + begin, (end - begin) * sizeof(uint32_t)) == 0) continue;
    bool changed = false;
    for (size_t i = begin; i < end; ++i) {
      const uint32_t v = rowValues_[i - begin];
      if (v == lastValues_[i]) continue;
      lastValues_[i] = v;
      if (!changed) minX = std::min(minX, i - row);
      changed = true;
      maxX = std::max(maxX, i - row);
      if (overflowed_ || v == kTransparentValue) continue;
      if (v != runValue) {
        runValue = v;
        runId = colours_.findOrAdd(v);
        if (runId < 0) {
          overflowed_ = true;
          frameUses_ = {};
          continue;
        }
      }
      use.colours.set(static_cast<size_t>(runId));
      ++use.pixels;
      ++changedPixels_[static_cast<size_t>(runId)];
    }
    if (changed) {
      minY = std::min(minY, y);
      maxY = y;
    }
  }
  if (minY == count) return;
  frameColours_.reset(colours_.limit());
  if (!overflowed_) {
    // Before any overflow the colours changed to stand for the box's: cheaper, and close.
    for (uint32_t id = 0; id < colours_.count(); ++id) {
      changingFrames_[id] += use.colours[id];
      if (use.colours[id]) frameColours_.findOrAdd(colours_.colour(id));
    }
    frameUses_.push_back(use);
    keepSharedSet();
    return;
  }
  // The colours inside the rows and columns that changed: a frame writes that box, and after
  // a disposal even its unchanged pixels.
  uint32_t lastValue = kTransparentValue;
  for (size_t y = minY; y <= maxY; ++y) {
    for (size_t x = minX; x <= maxX; ++x) {
      const uint32_t v = lastValues_[y * width + x];
      if (v == kTransparentValue || v == lastValue) continue;
      lastValue = v;
      if (frameColours_.findOrAdd(v) < 0) return;
    }
  }
  keepSharedSet();
}

void ColourScan::keepSharedSet() {
  if (frameColours_.count() < 2) return;
  std::vector<uint32_t> colours(frameColours_.count());
  for (uint32_t id = 0; id < frameColours_.count(); ++id) colours[id] = frameColours_.colour(id);
  std::vector<uint32_t> sorted = colours;
  std::sort(sorted.begin(), sorted.end());
  // The local table such a frame writes: its colours and one transparent entry, padded.
  const uint64_t tableBytes = uint64_t{3} << (codec::colorTableSizeCode(colours.size() + 1) + 1);
  for (SharedSet& set : sharedSets_) {
    if (set.sorted == sorted) {
      set.tableBytes += tableBytes;
      ++set.frames;
      return;
    }
  }
  if (sharedSets_.size() < kMaxSharedSets)
    sharedSets_.push_back({std::move(colours), std::move(sorted), tableBytes, 1});
}

ColourIndex ColourScan::sharedPalette() const {
  const SharedSet* best = nullptr;
  for (const SharedSet& set : sharedSets_) {
    if (set.frames >= 2 && (!best || set.tableBytes > best->tableBytes)) best = &set;
  }
  ColourIndex shared(colours_.limit());
  if (best) {
    for (uint32_t c : best->colours) shared.findOrAdd(c);
  }
  return shared;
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

namespace {

// Distinct frame colour sets the nested order searches at most (its cost grows with their square).
constexpr size_t kMaxNestedSets = 1024;

using ColourSet = std::bitset<ColourIndex::kMaxColours>;

// Colours in an order that lets frames of few colours keep small indices: for each code size
// from the smallest, the frames whose colours fit the indices below it (one kept for
// transparency) are taken in, most pixels per new colour first, and their colours numbered next.
// `sets` are the distinct colour sets of the frames with the pixels they change.
std::vector<uint8_t> nestedOrder(const std::vector<std::pair<ColourSet, uint64_t>>& sets, uint32_t count) {
  std::vector<uint8_t> order;
  ColourSet taken;
  std::vector<bool> covered(sets.size(), false);
  for (uint32_t room = 3; room < 256 && order.size() < count; room = room * 2 + 1) {
    for (;;) {
      size_t best = sets.size();
      double bestScore = -1;
      for (size_t f = 0; f < sets.size(); ++f) {
        if (covered[f]) continue;
        const size_t fresh = (sets[f].first & ~taken).count();
        if (fresh == 0) {
          covered[f] = true;
          continue;
        }
        if (taken.count() + fresh > room) continue;
        const double score = static_cast<double>(sets[f].second) / static_cast<double>(fresh);
        if (score > bestScore) {
          bestScore = score;
          best = f;
        }
      }
      if (best == sets.size()) break;
      covered[best] = true;
      for (uint32_t id = 0; id < count; ++id) {
        if (sets[best].first[id] && !taken[id]) {
          taken.set(id);
          order.push_back(static_cast<uint8_t>(id));
        }
      }
    }
  }
  return order;
}

}  // namespace

ColourIndex ColourScan::byUse() const {
  std::array<uint8_t, ColourIndex::kMaxColours> order{};
  const uint32_t n = colours_.count();
  for (uint32_t id = 0; id < n; ++id) order[id] = static_cast<uint8_t>(id);
  std::stable_sort(order.begin(), order.begin() + n, [this](uint8_t a, uint8_t b) {
    if (changingFrames_[a] != changingFrames_[b]) return changingFrames_[a] > changingFrames_[b];
    return changedPixels_[a] > changedPixels_[b];
  });
  // Three candidate orders: first seen, by use, and nested by code size (over the distinct
  // colour sets of the frames, while they are few enough to search); the cheapest is kept.
  std::array<uint8_t, ColourIndex::kMaxColours> rank{};
  std::array<uint8_t, ColourIndex::kMaxColours> firstSeen{};
  for (uint32_t k = 0; k < n; ++k) {
    rank[order[k]] = static_cast<uint8_t>(k);
    firstSeen[k] = static_cast<uint8_t>(k);
  }
  uint64_t bestBits = codeBits(rank);
  const uint64_t firstSeenBits = codeBits(firstSeen);
  std::vector<std::pair<ColourSet, uint64_t>> sets;
  for (const FrameUse& use : frameUses_) {
    auto same = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.first == use.colours; });
    if (same != sets.end()) {
      same->second += use.pixels;
    } else if (sets.size() < kMaxNestedSets) {
      sets.emplace_back(use.colours, use.pixels);
    }
  }
  if (sets.size() < kMaxNestedSets) {
    std::vector<uint8_t> nested = nestedOrder(sets, n);
    ColourSet placed;
    for (uint8_t id : nested) placed.set(id);
    for (uint32_t k = 0; k < n; ++k) {
      if (!placed[order[k]]) nested.push_back(order[k]);
    }
    std::array<uint8_t, ColourIndex::kMaxColours> nestedRank{};
    for (uint32_t k = 0; k < n; ++k) nestedRank[nested[k]] = static_cast<uint8_t>(k);
    const uint64_t nestedBits = codeBits(nestedRank);
    if (nestedBits < bestBits) {
      bestBits = nestedBits;
      std::copy(nested.begin(), nested.end(), order.begin());
    }
  }
  if (firstSeenBits <= bestBits) return colours_;
  ColourIndex ordered(colours_.count());
  for (uint32_t k = 0; k < n; ++k) ordered.findOrAdd(colours_.colour(order[k]));
  return ordered;
}

}  // namespace gifsmith::animation
