#include "core/quantiser/neuquant.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "core/quantiser/network.h"

namespace gifsmith::quantiser {
namespace {

// Network value (x16) to a byte: rounded, and clamped although learning keeps it in range.
uint8_t unbias(int32_t w) { return static_cast<uint8_t>(std::clamp((w + 8) >> 4, 0, 255)); }

}  // namespace

NeuQuant::NeuQuant(const uint8_t* rgba, size_t pixelCount, int sampleFactor, uint32_t colours)
    : count_(std::clamp<uint32_t>(colours, 1, kMaxColours)) {
  if (rgba == nullptr) pixelCount = 0;
  const TrainedNetwork network = trainNetwork(rgba, pixelCount, std::max(sampleFactor, 1), count_);

  // Sort by green. Equal greens keep their network order, so the map is the same on every
  // platform and entries that learnt as neighbours stay together.
  std::vector<uint8_t> bytes(4 * size_t{count_});
  for (size_t i = 0; i < count_; ++i) {
    for (size_t c = 0; c < 4; ++c) bytes[4 * i + c] = unbias(network.channels[c][i]);
  }
  std::vector<uint32_t> order(count_);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(
      order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return bytes[4 * x + 1] < bytes[4 * y + 1]; });
  map_.resize(bytes.size());
  for (size_t i = 0; i < count_; ++i) {
    std::copy_n(bytes.begin() + 4 * order[i], 4, map_.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  buildSearch();
}

// The green index: for a green value present in the map, the middle of its run of entries;
// for an absent one, the first entry with a larger green (the last entry above the largest).
void NeuQuant::buildSearch() {
  // Padding colour: 700 in every channel is farther from any byte colour than any map entry
  // can be, yet small enough that the search's scaled distances stay within 31 bits.
  constexpr int32_t kFarAway = 700;
  stride_ = count_ + 2 * kPad;
  columns_.assign(4 * stride_, kFarAway);
  for (size_t i = 0; i < count_; ++i) {
    for (size_t c = 0; c < 4; ++c) columns_[c * stride_ + kPad + i] = map_[4 * i + c];
  }
  const uint32_t last = count_ - 1;
  uint32_t previous = 0;
  uint32_t runStart = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    const uint32_t green = map_[4 * size_t{i} + 1];
    if (green != previous) {
      greenStart_[previous] = (runStart + i) >> 1;
      for (uint32_t g = previous + 1; g < green; ++g) greenStart_[g] = i;
      previous = green;
      runStart = i;
    }
  }
  greenStart_[previous] = (runStart + last) >> 1;
  for (uint32_t g = previous + 1; g < 256; ++g) greenStart_[g] = last;
}

// Walks outward from the green index, one step up then one step down, keeping the first
// entry with the smallest squared distance. Each direction stops once its green difference
// alone is no better than the best distance: the map is sorted by green, so nothing further
// that way can be nearer.
uint32_t NeuQuant::indexOf(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const {
  const int32_t* red = column(0);
  const int32_t* green = column(1);
  const int32_t* blue = column(2);
  const int32_t* alpha = column(3);
  const int32_t n = static_cast<int32_t>(count_);
  int32_t best = 0;
  int32_t bestD = std::numeric_limits<int32_t>::max();
  int32_t up = static_cast<int32_t>(greenStart_[g]);
  int32_t down = up - 1;
  // Visits entry i if its green term alone can still beat the best; returns false when the
  // walk in that direction is over.
  auto visit = [&](int32_t i) {
    const int32_t dg = green[i] - g;
    if (dg * dg >= bestD) return false;
    const int32_t dr = red[i] - r, db = blue[i] - b, da = alpha[i] - a;
    const int32_t d = dg * dg + dr * dr + db * db + da * da;
    if (d < bestD) bestD = d, best = i;
    return true;
  };
  while (up < n || down >= 0) {
    if (up < n) up = visit(up) ? up + 1 : n;
    if (down >= 0) down = visit(down) ? down - 1 : -1;
  }
  return static_cast<uint32_t>(best);
}

}  // namespace gifsmith::quantiser
