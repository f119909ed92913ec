#include "core/objects/animation_encoder_object.h"

namespace gifsmith {

Result<std::unique_ptr<AnimationEncoderObject>> AnimationEncoderObject::construct(uint16_t width, uint16_t height,
                                                                                  int16_t repeat, int32_t speed,
                                                                                  uint32_t colours, uint32_t dither,
                                                                                  uint32_t alphaThreshold, uint32_t palette,
                                                                                  uint32_t tolerance, uint32_t lossy,
                                                                                  bool exactOnly) {
  // The JavaScript side names and checks every option; these are only the engine's own limits.
  if (dither > 2 || palette > 2 || alphaThreshold < 1 || alphaThreshold > 255 || tolerance > 255) {
    return Error::invalidArg("an animation option is out of range");
  }
  animation::AnimationOptions options;
  options.width = width;
  options.height = height;
  options.repeat = repeat;
  options.speed = speed;
  options.colours = colours;
  options.dither = static_cast<quantiser::Dither>(dither);
  options.alphaThreshold = static_cast<uint8_t>(alphaThreshold);
  options.palette = static_cast<animation::PaletteMode>(palette);
  options.tolerance = static_cast<uint8_t>(tolerance);
  options.lossy = static_cast<int>(lossy > 1000 ? 1000 : lossy);
  options.exactOnly = exactOnly;
  Result<std::unique_ptr<animation::AnimationEncoder>> made = animation::AnimationEncoder::create(options);
  if (!made.ok()) return made.error();
  return std::make_unique<AnimationEncoderObject>(std::move(made.value()));
}

Outcome AnimationEncoderObject::scanFrame(ByteView rgba) { return engine->scan({rgba.data, rgba.size}); }

Outcome AnimationEncoderObject::addFrame(ByteView rgba, uint16_t delay) {
  return engine->addFrame({rgba.data, rgba.size}, delay);
}

Result<Bytes> AnimationEncoderObject::finish() { return engine->finish(); }

}  // namespace gifsmith
