// The animation engine: full-screen RGBA frames in, one animated GIF out that writes, per
// frame, only what changed. For each frame it finds the changed region (changed_region.h),
// tries the ways of writing its unchanged pixels (unchanged_pixels.h), chooses the palette
// (frame_palette.h), and writes the smallest way through one GifWriter, so one LZW code table
// serves the whole animation.
//
// Streaming: frames arrive one at a time through addFrame; a frame is written once the next
// one is known (whether pixels turn transparent decides its region and disposal), and the
// last one by finish(). Memory holds three screens of pixel values, one region's scratch and
// the output, whatever the frame count. A global palette needs every frame's colours before the
// first is written: feed each frame to scan() first (all frames, or none for local palettes
// only). Plain C++, no shared state: any thread may drive one engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/animation/colour_scan.h"
#include "core/animation/frame_palette.h"
#include "core/animation/unchanged_pixels.h"
#include "core/codec/gif_writer.h"
#include "core/codec/types.h"
#include "core/common/result.h"

namespace gifsmith::animation {

enum class PaletteMode : uint8_t { Auto = 0, Global = 1, Local = 2 };

struct AnimationOptions {
  uint16_t width = 0;
  uint16_t height = 0;
  // NETSCAPE2.0 loop count: positive loops that many times, negative forever, 0 writes none.
  int16_t repeat = -1;
  // NeuQuant sample factor for frames that need colour reduction, 1 (best) to 30 (fastest).
  int speed = 10;
  // Largest palette of a frame or of the global palette, 2 to 256.
  uint32_t colours = 256;
  quantiser::Dither dither = quantiser::Dither::None;
  // Alpha below this is transparent, 1 to 255 (1: only alpha 0).
  uint8_t alphaThreshold = 1;
  // Auto: one global palette when all frames' colours fit, else one per frame. Global: one
  // palette for the whole animation, reduced from a sample of all frames when they do not fit.
  // Local: a palette per frame.
  PaletteMode palette = PaletteMode::Auto;
  // Largest per-channel difference from what is shown with which a pixel counts as unchanged.
  uint8_t tolerance = 0;
  // Lossy LZW level, 0 (exact) to 200.
  int lossy = 0;
  // Refine reduced palettes after NeuQuant.
  bool refine = true;
  // Refuse, instead of reducing, a frame whose colours do not fit: for lossless re-encoding.
  bool exactOnly = false;
};

class AnimationEncoder {
 public:
  // Refuses a zero width or height, a speed outside 1..30 and the other options out of range.
  static Result<std::unique_ptr<AnimationEncoder>> create(const AnimationOptions& options);

  AnimationEncoder(const AnimationEncoder&) = delete;
  AnimationEncoder& operator=(const AnimationEncoder&) = delete;

  // Counts a frame's colours for the global palette choice; only before the first addFrame.
  Outcome scan(std::span<const uint8_t> rgba);

  // Takes a copy of one frame (width * height * 4 bytes) shown for `delay` hundredths of a
  // second, and writes the frame before it.
  Outcome addFrame(std::span<const uint8_t> rgba, uint16_t delay);

  // Writes the last frame and the trailer and hands out the stream; the engine is done then.
  // Refuses an animation without frames.
  Result<std::vector<uint8_t>> finish();

  // Bytes held apart from the output: screens, region scratch, palettes, the LZW code table.
  size_t workingBytes() const;
  size_t outputBytes() const { return output_.size(); }
  size_t framesWritten() const { return written_; }

 private:
  explicit AnimationEncoder(const AnimationOptions& options);
  Outcome writeHeader();
  // Writes the pending frame (target_) against what is shown, with next_ as the frame after it
  // (or none for the last).
  Outcome writePending(bool hasNext);
  Outcome writeWay(const std::vector<uint32_t>& values, const Region& region, std::vector<uint8_t>& out);

  AnimationOptions options_;
  size_t pixels_;
  ColourScan scan_;
  bool started_ = false;
  bool useGlobal_ = false;
  bool finished_ = false;
  bool pending_ = false;
  uint16_t pendingDelay_ = 0;
  size_t written_ = 0;

  std::vector<uint8_t> output_;
  codec::GifWriter writer_;
  FramePalette palette_;
  std::optional<ReducedGlobal> reducedGlobal_;
  std::vector<uint8_t> globalPalette_;

  // Per pixel of the screen: what the picture shows once the frames written so far are
  // composed and the last disposed of; the pending frame; the frame after it.
  std::vector<uint32_t> shown_;
  std::vector<uint32_t> target_;
  std::vector<uint32_t> next_;

  // Scratch of one region, kept between frames.
  RegionPixels region_;
  std::vector<uint32_t> transparentWay_;
  std::vector<uint32_t> way_;
  std::vector<uint8_t> steps_;
  codec::IndexedFrame frame_;
  std::vector<uint8_t> best_;
  std::vector<uint8_t> trial_;
  std::vector<uint8_t> localTrial_;
};

}  // namespace gifsmith::animation
