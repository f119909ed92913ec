/*
 * Trains a colour quantiser once from RGBA pixels, then answers queries from the finished colour
 * map. The checks in construct run before training, and a failed one returns an error value
 * instead of an object. The queries are const and read the same map, four bytes per entry, so they
 * can be called in any order.
 */
#include "core/objects/neuquant_object.h"

#include <string>

#include "core/common/messages.h"

namespace gifsmith {
namespace {

// Guards the reads of data[0] to data[3] in indexOf and mapPixel, so it has to run before them.
Outcome checkPixel(size_t size) {
  if (size != 4) {
    return Error::invalidArg(messages::pixelNotFourBytes(size));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<NeuQuantObject>> NeuQuantObject::construct(int32_t sampleFactor, uint32_t colours,
                                                                  ByteView pixels) {
  // The quantiser divides by the sample factor and sizes its tables by the colour count.
  if (sampleFactor < 1) {
    return Error::invalidArg(messages::sampleFactorTooSmall(sampleFactor));
  }
  if (colours < 1 || colours > quantiser::NeuQuant::kMaxColours) {
    return Error::invalidArg(messages::colourCountRange(quantiser::NeuQuant::kMaxColours, colours));
  }
  // The quantiser takes a pixel count, not bytes: 4000 bytes give 1000 pixels.
  return std::make_unique<NeuQuantObject>(quantiser::NeuQuant(pixels.data, pixels.size / 4, sampleFactor, colours));
}

Bytes NeuQuantObject::colorMapRgba() const {
  const uint8_t* map = quantiser.colourMap();
  return Bytes(map, map + size_t{quantiser.colourCount()} * 4);
}

Bytes NeuQuantObject::colorMapRgb() const {
  const uint8_t* map = quantiser.colourMap();
  const size_t n = quantiser.colourCount();
  Bytes out(n * 3);
  // Drops each entry's fourth byte: entry 2 moves from map bytes 8-10 to output bytes 6-8.
  for (size_t i = 0; i < n; ++i) {
    out[3 * i] = map[4 * i];
    out[3 * i + 1] = map[4 * i + 1];
    out[3 * i + 2] = map[4 * i + 2];
  }
  return out;
}

Result<uint32_t> NeuQuantObject::indexOf(ByteView pixel) const {
  Outcome ok = checkPixel(pixel.size);
  if (!ok.ok()) return ok.error();
  return quantiser.indexOf(pixel.data[0], pixel.data[1], pixel.data[2], pixel.data[3]);
}

std::optional<Bytes> NeuQuantObject::lookup(uint32_t index) const {
  // With 16 colours the last valid index is 15; 16 gives nullopt, not an error.
  if (index >= quantiser.colourCount()) return std::nullopt;
  const uint8_t* entry = quantiser.colourMap() + size_t{index} * 4;
  return Bytes(entry, entry + 4);
}

Outcome NeuQuantObject::mapPixel(MutableByteView pixel) const {
  Outcome ok = checkPixel(pixel.size);
  if (!ok.ok()) return ok;
  // The index is found from all four channels before the loop below overwrites them.
  uint32_t index = quantiser.indexOf(pixel.data[0], pixel.data[1], pixel.data[2], pixel.data[3]);
  const uint8_t* entry = quantiser.colourMap() + size_t{index} * 4;
  for (int i = 0; i < 4; ++i) pixel.data[i] = entry[i];
  return {};
}

}  // namespace gifsmith
