/*
 * Turns plain numeric options into a configured animation engine and hands frames on to it. Both
 * ways of building an engine end in the first function, which checks ranges before it narrows
 * anything; the engine's own create may still refuse the rest. The object made by construct owns
 * its engine, and scanning, adding and finishing forward to it and return its errors unchanged.
 */
#include "core/objects/animation_encoder_object.h"

namespace gifsmith {

Result<std::unique_ptr<animation::AnimationEncoder>> makeAnimationEngine(uint16_t width, uint16_t height,
                                                                         int16_t repeat, int32_t speed, int32_t threads,
                                                                         const AnimationQuality& q) {
  // The JavaScript side names and checks every option; these are only the engine's own limits.
  if (q.dither > 2 || q.palette > 2 || q.alphaThreshold < 1 || q.alphaThreshold > 255 || q.tolerance > 255) {
    // An alphaThreshold of 0 or 256 is refused here; colours, speed, threads and the dimensions go
    // on to create unchecked.
    return Error::invalidArg("an animation option is out of range");
  }
  animation::AnimationOptions options;
  options.width = width;
  options.height = height;
  options.repeat = repeat;
  options.speed = speed;
  options.threads = threads;
  options.colours = q.colours;
  // The casts rely on the checks above: dither and palette are at most 2, and alphaThreshold and
  // tolerance fit in 8 bits.
  options.dither = static_cast<quantiser::Dither>(q.dither);
  options.alphaThreshold = static_cast<uint8_t>(q.alphaThreshold);
  options.palette = static_cast<animation::PaletteMode>(q.palette);
  options.tolerance = static_cast<uint8_t>(q.tolerance);
  // Too large a value is lowered, not refused: 5000 becomes 1000. Clamping before the cast also
  // keeps a large uint32_t from turning negative as an int.
  options.lossy = static_cast<int>(q.lossy > 1000 ? 1000 : q.lossy);
  options.exactOnly = q.exactOnly;
  return animation::AnimationEncoder::create(options);
}

Result<std::unique_ptr<animation::AnimationEncoder>> makeAnimationEngine(
    uint16_t width, uint16_t height, int16_t repeat, int32_t speed, int32_t threads, uint32_t colours, uint32_t dither,
    uint32_t alphaThreshold, uint32_t palette, uint32_t tolerance, uint32_t lossy, bool exactOnly) {
  // The braces fill AnimationQuality by position. Its first six fields share one type, so a
  // changed order would still compile and silently swap options.
  return makeAnimationEngine(width,
                             height,
                             repeat,
                             speed,
                             threads,
                             AnimationQuality{colours, dither, alphaThreshold, palette, tolerance, lossy, exactOnly});
}

Result<std::unique_ptr<AnimationEncoderObject>> AnimationEncoderObject::construct(
    uint16_t width, uint16_t height, int16_t repeat, int32_t speed, int32_t threads, uint32_t colours, uint32_t dither,
    uint32_t alphaThreshold, uint32_t palette, uint32_t tolerance, uint32_t lossy, bool exactOnly) {
  auto made = makeAnimationEngine(
      width, height, repeat, speed, threads, colours, dither, alphaThreshold, palette, tolerance, lossy, exactOnly);
  if (!made.ok()) return made.error();
  return std::make_unique<AnimationEncoderObject>(std::move(made.value()));
}

Outcome AnimationEncoderObject::scanFrame(ByteView rgba) { return engine->scan({rgba.data, rgba.size}); }

Outcome AnimationEncoderObject::addFrame(ByteView rgba, uint16_t delay) {
  return engine->addFrame({rgba.data, rgba.size}, delay);
}

Result<Bytes> AnimationEncoderObject::finish() { return engine->finish(); }

}  // namespace gifsmith
