// optimize's work, shared by gifsmith/animation and its promise twin: an animated GIF composed
// frame by frame and written again through the animation engine, keeping the loop count and
// every frame's delay. Never more bytes than the input: when it cannot do better, the result
// is a copy of the input.
#pragma once

#include <cstdint>

#include "core/common/job_control.h"
#include "core/common/result.h"
#include "core/common/values.h"

namespace gifsmith {

struct OptimizeSettings {
  // Bounds the composer as in composeFrames, and the engine's screens (0: no limit).
  int64_t memoryLimit = 0;
  int32_t speed = 10;
  int32_t threads = 1;
  uint32_t colours = 256;
  uint32_t dither = 0;  // 0 none, 1 Floyd-Steinberg, 2 ordered
  uint32_t tolerance = 0;
  uint32_t lossy = 0;
  // Nothing may change what the frames show: a frame whose colours do not fit a palette as
  // composed leaves the input as it is.
  bool lossless = true;
};

// With a control, stops between frames when asked and reports frames written against the
// frame count (known after the colour scan).
Result<Bytes> optimizeGif(ByteView gif, const OptimizeSettings& settings, JobControl* control);

// The engine class's entry (arguments in the order animation-checks.js gives them).
struct Optimization {
  static constexpr const char* kClassName = "Optimization";
  static Result<Bytes> run(ByteView gif, int64_t memoryLimit, int32_t speed, int32_t threads, uint32_t colours,
                           uint32_t dither, uint32_t tolerance, uint32_t lossy, bool lossless);
};

}  // namespace gifsmith
