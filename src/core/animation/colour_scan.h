// The colour scan before an animation is encoded: each frame's RGBA pixels are fed once, and
// the distinct opaque colours of all of them are counted in first-seen order, stopping for good
// past the limit (255 by default, so that most frames find an index for transparency). Memory
// stays that of the 256-entry index and four bytes a pixel (below), whatever the frame count.
//
// The scan also records, per frame, which colours it changes pixels to and how many pixels it
// changes (the first frame changes every pixel): a frame writes little more than the pixels it
// changes, and its LZW code size follows the highest index among their colours. byUse() numbers
// the colours so that frames need low indices: for this the scan keeps each pixel's value of
// the last frame (four bytes a pixel, below) and, until it overflows, 40 bytes a frame.
//
// Past the limit, the global palette can still serve the frames that change pixels to one same
// set of colours (an animation whose frames alternate between a few palettes): the scan keeps
// the distinct colour sets of at most kMaxSharedSets frames (the colours in the box of pixels
// each frame changes; before the limit is reached, the colours it changes pixels to), each with
// the local colour table bytes the frames of that set would write; sharedPalette() is the set
// that saves the most.
//
// When asked to, the scan also keeps an even sample of the opaque pixels of all frames, for
// training one reduced palette for the whole animation: at most kSampleLimit pixels; once it is
// full every other pixel is dropped and from then on only every second pixel is taken (and so
// on), so the sample covers all frames alike without knowing their number in advance.
#pragma once

#include <array>
#include <bitset>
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

  // `rgba` holds whole RGBA pixels (a partial trailing pixel is ignored). With `area`, only
  // that part of the frame (rows of the width set below) differs from the frame fed before it:
  // the colours outside it are counted already, and the sample, if kept, takes only its pixels.
  // The first frame is always read whole.
  void feed(std::span<const uint8_t> rgba, const ScreenRect* area = nullptr);

  // The frames' width, for the changed box of each; without it a frame is one row.
  void setWidth(size_t width) { width_ = width; }

  size_t framesSeen() const { return frames_; }
  // True once more colours than the limit have been seen.
  bool overflowed() const { return overflowed_; }
  // The colours seen, when not overflowed, in first-seen order.
  const ColourIndex& colours() const { return colours_; }
  // The same colours in the order that costs the frames the fewest code bits (the sum over
  // frames of pixels changed times the code size their highest index needs), of three: first
  // seen; by the count of frames that change pixels to them, most first, then of pixels
  // changed to them; and nested by code size (the frames of fewest colours first).
  ColourIndex byUse() const;
  // After an overflow: the colour set (at most the limit, first seen first) that the most local
  // colour table bytes are written for, or an empty index when no set repeats.
  ColourIndex sharedPalette() const;
  static constexpr size_t kMaxSharedSets = 8;
  // The sample, RGBA with alpha 255 (empty unless asked for).
  const std::vector<uint8_t>& sample() const { return sample_; }
  size_t sampleBytes() const {
    size_t shared = 0;
    for (const SharedSet& set : sharedSets_) shared += set.colours.capacity() * sizeof(uint32_t);
    return sample_.capacity() + frameUses_.capacity() * sizeof(FrameUse) +
           (lastValues_.capacity() + rowValues_.capacity()) * sizeof(uint32_t) + shared;
  }

 private:
  void keep(const uint8_t* p);
  void samplePixels(const uint8_t* p, size_t count);
  // `area`, when given, bounds where this frame may differ from the last one.
  void scanChanges(const uint8_t* rgba, size_t count, const ScreenRect* area);
  void keepSharedSet();

  ColourIndex colours_;
  uint8_t alphaThreshold_;
  bool keepSample_;
  bool overflowed_ = false;
  size_t frames_ = 0;
  std::array<uint32_t, ColourIndex::kMaxColours> changingFrames_{};
  std::array<uint64_t, ColourIndex::kMaxColours> changedPixels_{};
  struct FrameUse {
    std::bitset<ColourIndex::kMaxColours> colours;
    uint64_t pixels = 0;
  };
  std::vector<FrameUse> frameUses_;
  // The last frame's pixel values, and the distinct colour sets frames changed pixels to.
  struct SharedSet {
    std::vector<uint32_t> colours;  // first seen first
    std::vector<uint32_t> sorted;
    uint64_t tableBytes = 0;  // local colour table bytes of the frames with this set
    uint32_t frames = 0;
  };
  std::vector<uint32_t> lastValues_;
  std::vector<uint32_t> rowValues_;
  std::vector<SharedSet> sharedSets_;
  ColourIndex frameColours_;
  size_t width_ = 0;
  uint64_t codeBits(const std::array<uint8_t, ColourIndex::kMaxColours>& rank) const;
  std::vector<uint8_t> sample_;
  size_t every_ = 1;
  size_t seen_ = 0;
};

}  // namespace gifsmith::animation
