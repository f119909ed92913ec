/*
 * Reduces one RGBA picture to a palette and indices in a single pass at construction: options are
 * checked, converted to the quantiser's settings, and the outcome is moved into the new object or
 * returned as an error.
 */
#include "core/objects/quantization.h"

namespace gifsmith {

Result<std::unique_ptr<QuantizationObject>> QuantizationObject::construct(ByteView rgba, uint32_t width,
                                                                          uint32_t height, uint32_t colours,
                                                                          uint32_t dither, uint32_t alphaThreshold,
                                                                          int32_t speed, int32_t threads) {
  // Must precede the casts below: an alphaThreshold of 256 would wrap to 0, and a thread count of
  // -1 would become a huge size_t.
  if (dither > 2 || alphaThreshold > 255 || threads < 1) return Error::invalidArg("a quantize option is out of range");
  quantiser::QuantizeSettings settings;
  settings.colours = colours;
  settings.dither = static_cast<quantiser::Dither>(dither);
  settings.alphaThreshold = static_cast<uint8_t>(alphaThreshold);
  settings.speed = speed;
  settings.threads = static_cast<size_t>(threads);
  Result<quantiser::Quantized> q = quantiser::quantize({rgba.data, rgba.size}, width, height, settings);
  if (!q.ok()) return q.error();
  return std::make_unique<QuantizationObject>(std::move(q.value()));
}

}  // namespace gifsmith
