// The colour scan before an animation is encoded: each frame's RGBA pixels are fed once, and
// the distinct opaque colours of all of them are counted in first-seen order, stopping for good
// past the limit (255 by default: a global palette keeps one entry for transparency). Memory
// stays that of the 256-entry index, whatever the frame count.
//
// When asked to, the scan also keeps an even sample of the opaque pixels of all frames, for
// training one reduced palette for the whole animation: at most kSampleLimit pixels; once it is
// full every other pixel is dropped and from then on only every second pixel is taken (and so
// on), so the sample covers all frames alike without knowing their number in advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/animation/colour_index.h"
#include "core/animation/screen_rect.h"

namespace gifsmith::animation {

class ColourScan {
 public:
  static constexpr uint32_t kMaxGlobalColours = 255;
  static constexpr size_t kSampleLimit = size_t{1} << 20;

  explicit ColourScan(uint32_t limit = kMaxGlobalColours, uint8_t alphaThreshold = 1, bool keepSample = false)
      : colours_(limit), alphaThreshold_(alphaThreshold), keepSample_(keepSample) {}

  // `rgba` holds whole RGBA pixels (a partial trailing pixel is ignored).
  void feed(std::span<const uint8_t> rgba);
  // One frame of a `screenWidth`-wide screen of which only `area` differs from the frame fed
  // before it: the colours outside it are counted already. The sample, if kept, then takes
  // only `area`'s pixels.
  void feed(std::span<const uint8_t> rgba, uint32_t screenWidth, const ScreenRect& area);

  size_t framesSeen() const { return frames_; }
  // True once more colours than the limit have been seen.
  bool overflowed() const { return overflowed_; }
  // The colours seen, when not overflowed.
  const ColourIndex& colours() const { return colours_; }
  // The sample, RGBA with alpha 255 (empty unless asked for).
  const std::vector<uint8_t>& sample() const { return sample_; }
  size_t sampleBytes() const { return sample_.capacity(); }

 private:
  void keep(const uint8_t* p);
  void feedPixels(const uint8_t* p, size_t count);

  ColourIndex colours_;
  uint8_t alphaThreshold_;
  bool keepSample_;
  bool overflowed_ = false;
  size_t frames_ = 0;
  std::vector<uint8_t> sample_;
  size_t every_ = 1;
  size_t seen_ = 0;
};

}  // namespace gifsmith::animation
