#include "core/objects/animation_encoder_object.h"

namespace gifsmith {

Result<std::unique_ptr<AnimationEncoderObject>> AnimationEncoderObject::construct(uint16_t width, uint16_t height,
                                                                                  int16_t repeat, int32_t speed,
                                                                                  int32_t threads) {
  animation::AnimationOptions options;
  options.width = width;
  options.height = height;
  options.repeat = repeat;
  options.speed = speed;
  options.threads = threads;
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
