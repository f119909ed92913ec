// The NeuQuant class: a quantiser trained once, at construction, on RGBA pixels, then asked
// about its colour map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/common/result.h"
#include "core/common/values.h"
#include "core/quantiser/neuquant.h"

namespace gifsmith {

struct NeuQuantObject {
  static constexpr const char* kClassName = "NeuQuant";

  explicit NeuQuantObject(quantiser::NeuQuant q) : quantiser(std::move(q)) {}
  quantiser::NeuQuant quantiser;

  size_t externalSize() const { return size_t{quantiser.colourCount()} * 4 * 8; }

  static Result<std::unique_ptr<NeuQuantObject>> construct(int32_t sampleFactor, uint32_t colours, ByteView pixels);
  Bytes colorMapRgb() const;
  Bytes colorMapRgba() const;
  Result<uint32_t> indexOf(ByteView pixel) const;
  std::optional<Bytes> lookup(uint32_t index) const;
  // Writes the chosen entry's four bytes into the caller's pixel.
  Outcome mapPixel(MutableByteView pixel) const;
};

}  // namespace gifsmith
