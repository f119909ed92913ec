// The AnimationEncoder engine class behind gifsmith/animation's encodeAnimation: the core
// animation engine, fed from JavaScript one frame at a time. Each frame's bytes are copied
// into the engine during the call that passes them.
#pragma once

#include <cstdint>
#include <memory>

#include "core/common/result.h"
#include "core/common/values.h"
#include "core/animation/animation_encoder.h"

namespace gifsmith {

// The engine's quality options as the JavaScript side passes them, already named and checked
// there. dither: 0 none, 1 Floyd-Steinberg, 2 ordered; palette: 0 auto, 1 global, 2 local.
struct AnimationQuality {
  uint32_t colours = 256;
  uint32_t dither = 0;
  uint32_t alphaThreshold = 128;
  uint32_t palette = 0;
  uint32_t tolerance = 0;
  uint32_t lossy = 0;
  bool exactOnly = false;
};

// An engine with these options, refusing values outside the engine's own limits (InvalidArg).
Result<std::unique_ptr<animation::AnimationEncoder>> makeAnimationEngine(uint16_t width, uint16_t height,
                                                                         int16_t repeat, int32_t speed, int32_t threads,
                                                                         const AnimationQuality& quality);
// The same from the options one by one, in the order the JavaScript side passes them to the
// AnimationEncoder constructor and to the encodeAnimation job.
Result<std::unique_ptr<animation::AnimationEncoder>> makeAnimationEngine(
    uint16_t width, uint16_t height, int16_t repeat, int32_t speed, int32_t threads, uint32_t colours, uint32_t dither,
    uint32_t alphaThreshold, uint32_t palette, uint32_t tolerance, uint32_t lossy, bool exactOnly);

struct AnimationEncoderObject {
  static constexpr const char* kClassName = "AnimationEncoder";

  explicit AnimationEncoderObject(std::unique_ptr<animation::AnimationEncoder> e) : engine(std::move(e)) {}
  std::unique_ptr<animation::AnimationEncoder> engine;

  size_t externalSize() const { return engine->workingBytes() + engine->outputBytes(); }

  // dither: 0 none, 1 Floyd-Steinberg, 2 ordered; palette: 0 auto, 1 global, 2 local.
  static Result<std::unique_ptr<AnimationEncoderObject>> construct(uint16_t width, uint16_t height, int16_t repeat,
                                                                   int32_t speed, int32_t threads, uint32_t colours,
                                                                   uint32_t dither, uint32_t alphaThreshold,
                                                                   uint32_t palette, uint32_t tolerance, uint32_t lossy,
                                                                   bool exactOnly);
  Outcome scanFrame(ByteView rgba);
  Outcome addFrame(ByteView rgba, uint16_t delay);
  Result<Bytes> finish();
};

}  // namespace gifsmith
