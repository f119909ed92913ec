// The work behind gifsmith/promises, as plain C++ jobs over values that the job owns (or over
// records the calling frame keeps alive): each takes the JobControl of its call first, polls it
// between frames, and returns a Result like the members of the synchronous classes, so that a
// promise settles with the same value or the same error as the synchronous twin.
//
// FrameList: the frames of an animation to encode, each copied in when it is pushed, so that a
// caller who changes or drops its buffers afterwards changes nothing. GifProbe: what probe()
// reports, read from the blocks alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/job_control.h"
#include "core/common/result.h"
#include "core/common/values.h"
#include "core/objects/job_control_object.h"
#include "core/objects/quantization.h"
#include "core/animation/frame_composer.h"

namespace gifsmith {

struct FrameListObject {
  static constexpr const char* kClassName = "FrameList";

  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint16_t> delays;
  size_t bytes = 0;

  static std::unique_ptr<FrameListObject> construct() { return std::make_unique<FrameListObject>(); }
  // Copies one frame's RGBA bytes.
  void push(ByteView rgba, uint16_t delay);
  uint32_t getLength() const { return static_cast<uint32_t>(frames.size()); }
  size_t externalSize() const { return bytes; }
};

struct GifProbe {
  static constexpr const char* kClassName = "GifProbe";

  uint16_t width = 0;
  uint16_t height = 0;
  // -1 loops forever, 0 has no looping extension (plays once), n > 0 the stored loop count.
  int32_t loops = 0;
  std::vector<uint16_t> delays;
  bool transparency = false;

  // Reads `gif`'s blocks, passing over every frame's image data undecoded. `memoryLimit` bounds
  // the data kept for one extension block (0 or negative: none).
  static Result<std::unique_ptr<GifProbe>> read(ByteView gif, int64_t memoryLimit, JobControl* control);
  static Result<std::unique_ptr<GifProbe>> construct(ByteView gif, int64_t memoryLimit) {
    return read(gif, memoryLimit, nullptr);
  }

  uint16_t getWidth() const { return width; }
  uint16_t getHeight() const { return height; }
  int32_t getLoops() const { return loops; }
  std::vector<uint16_t> getDelays() const { return delays; }
  bool hasTransparency() const { return transparency; }
};

namespace jobs {

// Encodes the list's frames as AnimationEncoder does (colour scan of all, then each frame),
// stopping between frames on request. Each frame's copy is freed once the engine has its own.
// The options after `repeat` are AnimationEncoder's, in its order.
Result<Bytes> encodeAnimation(JobControl& control, Ref<FrameListObject> frames, uint16_t width, uint16_t height,
                              int16_t repeat, int32_t speed, int32_t threads, uint32_t colours, uint32_t dither,
                              uint32_t alphaThreshold, uint32_t palette, uint32_t tolerance, uint32_t lossy,
                              bool exactOnly);

// Quantization's construction as a job: one picture reduced to a palette and indices.
Result<std::unique_ptr<QuantizationObject>> quantize(JobControl& control, ByteView rgba, uint32_t width,
                                                     uint32_t height, uint32_t colours, uint32_t dither,
                                                     uint32_t alphaThreshold, int32_t speed, int32_t threads);

// Optimization::run as a job, stopping between frames on request (core/objects/optimization.h).
Result<Bytes> optimize(JobControl& control, ByteView gif, int64_t memoryLimit, int32_t speed, int32_t threads,
                       uint32_t colours, uint32_t dither, uint32_t tolerance, uint32_t lossy, bool lossless);

Result<std::unique_ptr<GifProbe>> probe(JobControl& control, ByteView gif, int64_t memoryLimit);

// Advances the composer by one frame and copies that frame's picture out: null at the end.
Result<std::optional<Bytes>> composeNext(JobControl& control, MutRef<FrameComposer> composer);

}  // namespace jobs
}  // namespace gifsmith
