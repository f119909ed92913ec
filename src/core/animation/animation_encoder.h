// The animation engine: full-screen RGBA frames in, one animated GIF out that writes, per
// frame, only what changed. Each frame goes through two stages:
//   - the sequential one, here, in frame order: the changed region against what the picture
//     shows (changed_region.h), which of its pixels are free (unchanged_pixels.h), the disposal,
//     and what the picture shows afterwards. It fills a FrameJob;
//   - the per-frame job (frame_job.h): the ways of writing the free pixels, each way's palette
//     (frame_palette.h), LZW into the frame's own bytes, the smallest kept. With `threads` > 1
//     the jobs run on the process's WorkerPool, several frames at once; their bytes are joined
//     in frame order, so the stream is the same whatever the thread count.
//
// Streaming: frames arrive one at a time through addFrame; a frame is handed to its job once
// the next one is known (whether pixels turn transparent decides its region and disposal), and
// the last one by finish(). Memory holds three screens of pixel values, the jobs in flight (at
// most two per thread) and the output, whatever the frame count. A global palette needs every
// frame's colours before the first is written: feed each frame to scan() first (all frames, or
// none for local palettes only). Plain C++: any one thread at a time may drive one engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <deque>

#include "core/common/result.h"
#include "core/common/worker_pool.h"
#include "core/codec/gif_writer.h"
#include "core/animation/colour_scan.h"
#include "core/animation/frame_job.h"
#include "core/animation/screen_rect.h"

namespace gifsmith::animation {

enum class PaletteMode : uint8_t { Auto = 0, Global = 1, Local = 2 };

struct AnimationOptions {
  uint16_t width = 0;
  uint16_t height = 0;
  // NETSCAPE2.0 loop count: positive loops that many times, negative forever, 0 writes none.
  int16_t repeat = -1;
  // NeuQuant sample factor for frames that need colour reduction, 1 (best) to 30 (fastest).
  int speed = 10;
  // Threads that encode frames at once, 1 (only the calling thread) to kMaxPoolThreads.
  int threads = 1;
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
  // Refuses a zero width or height, a speed outside 1..30, a thread count outside 1..64 and the
  // other options out of range.
  static Result<std::unique_ptr<AnimationEncoder>> create(const AnimationOptions& options);

  AnimationEncoder(const AnimationEncoder&) = delete;
  AnimationEncoder& operator=(const AnimationEncoder&) = delete;
  // Frames still queued are dropped; one a thread is encoding is waited for.
  ~AnimationEncoder();

  // Counts a frame's colours for the global palette choice; only before the first addFrame.
  // `changed`, when given, is where the frame differs from the one scanned before it (all of
  // the screen for the first); the scan then reads only that area.
  Outcome scan(std::span<const uint8_t> rgba, const ScreenRect* changed = nullptr);

  // Takes a copy of one frame (width * height * 4 bytes) shown for `delay` hundredths of a
  // second, and writes the frame before it. `changed`, when given, is where the frame differs
  // from the one added before it: the work on the frame then keeps to that area and the areas
  // next to it in time, so a frame that changes little costs little however large the screen.
  // The bytes written are the same as without it for a tolerance of 0; with a tolerance,
  // pixels stay within it of every frame as ever.
  Outcome addFrame(std::span<const uint8_t> rgba, uint16_t delay, const ScreenRect* changed = nullptr);

  // Writes the last frame and the trailer and hands out the stream; the engine is done then.
  // Refuses an animation without frames.
  Result<std::vector<uint8_t>> finish();

  // Bytes held apart from the output: screens, the jobs in flight and kept for reuse, and the
  // calling thread's frame working memory (palettes, scratch, the LZW code table).
  size_t workingBytes() const;
  size_t outputBytes() const { return output_.size(); }
  size_t framesWritten() const { return written_; }

 private:
  // A frame whose job was handed out, and the pool slot running it (null when run inline).
  struct InFlight {
    std::unique_ptr<FrameJob> job;
    std::shared_ptr<TaskSlot> slot;
  };

  explicit AnimationEncoder(const AnimationOptions& options);
  Outcome writeHeader();
  // The sequential stage of the pending frame (target_) against what is shown, with next_ as
  // the frame after it (or none for the last); hands its job out.
  Outcome writePending(bool hasNext, const ScreenRect& nextChange);
  Outcome submit(std::unique_ptr<FrameJob> job);
  // Waits for the oldest job and appends its bytes.
  Outcome joinOldest();
  Outcome joinAll();
  std::unique_ptr<FrameJob> spareJob();

  AnimationOptions options_;
  size_t pixels_;
  ColourScan scan_;
  bool started_ = false;
  bool finished_ = false;
  bool pending_ = false;
  uint16_t pendingDelay_ = 0;
  size_t written_ = 0;

  std::vector<uint8_t> output_;
  codec::GifWriter writer_;
  // Read by every frame's job; the reduced global palette and the global colour table live
  // here, the settings point at them.
  FrameJobSettings settings_;
  std::optional<ReducedGlobal> reducedGlobal_;
  ColourIndex globalColours_;
  std::vector<uint8_t> globalPalette_;

  // Per pixel of the screen: what the picture shows once the frames handed out so far are
  // composed and the last disposed of; the pending frame; the frame after it.
  std::vector<uint32_t> shown_;
  std::vector<uint32_t> target_;
  std::vector<uint32_t> next_;
  // Where the pending frame differs from the frame before it; where the last frame written was
  // cleared by its disposal; whether next_ holds nothing of use (else the frame before the
  // pending one, so that the next frame is converted only where it changed since).
  ScreenRect pendingChange_;
  ScreenRect cleared_;
  bool nextStale_ = true;

  std::deque<InFlight> inFlight_;
  // Jobs already joined, kept with their buffers for the next frames.
  std::vector<std::unique_ptr<FrameJob>> spare_;
};

}  // namespace gifsmith::animation
