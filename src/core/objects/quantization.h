// The Quantization engine class behind gifsmith/animation's quantize: one picture reduced to a
// palette and indices when constructed; the JavaScript side reads the three results once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/common/result.h"
#include "core/common/values.h"
#include "core/quantiser/quantize.h"

namespace gifsmith {

struct QuantizationObject {
  static constexpr const char* kClassName = "Quantization";

  explicit QuantizationObject(quantiser::Quantized q) : result(std::move(q)) {}
  quantiser::Quantized result;

  size_t externalSize() const { return result.palette.capacity() + result.indices.capacity(); }

  // dither: 0 none, 1 Floyd-Steinberg, 2 ordered; threads 1 to 64.
  static Result<std::unique_ptr<QuantizationObject>> construct(ByteView rgba, uint32_t width, uint32_t height,
                                                               uint32_t colours, uint32_t dither,
                                                               uint32_t alphaThreshold, int32_t speed, int32_t threads);
  Bytes getPalette() const { return result.palette; }
  Bytes getIndices() const { return result.indices; }
  // The transparent index, or -1 for none.
  int32_t getTransparent() const { return result.transparent ? int32_t{*result.transparent} : -1; }
};

}  // namespace gifsmith
