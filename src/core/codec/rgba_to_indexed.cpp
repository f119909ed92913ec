#include "core/codec/rgba_to_indexed.h"

#include <limits>
#include <vector>

#include "core/common/messages.h"
#include "core/codec/exact_palette.h"
#include "core/quantiser/neuquant.h"

namespace gifsmith::codec {
namespace {

constexpr uint32_t kQuantisedColours = 256;

// More than 256 colours. Without alpha-0 pixels: NeuQuant with 256 colours trained on every
// pixel, each given the index the quantiser's search chooses. With them: they all get index
// 255, kept for transparency alone (its palette entry is the transparent colour), and the
// opaque pixels are reduced to the other 255 colours by NeuQuant trained on them only; so no
// opaque pixel is drawn transparent and no alpha-0 pixel opaque.
void quantise(const uint8_t* pixels, size_t count, int bytesPerPixel, int speed, IndexedFrame& frame) {
  // The opaque pixels with alpha 255, packed in buffer order.
  std::vector<uint8_t> opaque(4 * count);
  size_t opaqueCount = 0;
  bool hasTransparent = false;
  uint8_t transparent[3] = {0, 0, 0};
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pixels + static_cast<size_t>(bytesPerPixel) * i;
    if (bytesPerPixel == 4 && p[3] == 0) {
      hasTransparent = true;
      transparent[0] = p[0], transparent[1] = p[1], transparent[2] = p[2];
      continue;
    }
    uint8_t* q = opaque.data() + 4 * opaqueCount++;
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
    q[3] = 255;
  }
  const uint32_t colours = hasTransparent ? kQuantisedColours - 1 : kQuantisedColours;
  const quantiser::NeuQuant quantiser(opaque.data(), opaqueCount, speed, colours);
  frame.palette.emplace(3 * kQuantisedColours);
  const uint8_t* map = quantiser.colourMap();
  for (size_t i = 0; i < colours; ++i) {
    for (size_t c = 0; c < 3; ++c) (*frame.palette)[3 * i + c] = map[4 * i + c];
  }
  quantiser.mapPixels(opaque.data(), opaqueCount, frame.indices.data());
  if (!hasTransparent) return;
  const uint8_t transparentIndex = static_cast<uint8_t>(colours);
  for (size_t c = 0; c < 3; ++c) (*frame.palette)[3 * transparentIndex + c] = transparent[c];
  frame.transparent = transparentIndex;
  // Spread the opaque pixels' indices out to their places, back to front: the k-th opaque
  // pixel lies at or after index k, so nothing is overwritten before it is read.
  size_t next = opaqueCount;
  for (size_t i = count; i-- > 0;) {
    const uint8_t* p = pixels + 4 * i;
    frame.indices[i] = p[3] == 0 ? transparentIndex : frame.indices[--next];
  }
}

Result<IndexedFrame> reduce(uint16_t width, uint16_t height, std::span<const uint8_t> pixels, int speed,
                            int bytesPerPixel, const char* format) {
  Outcome speedOk = checkSpeed(speed);
  if (!speedOk.ok()) return speedOk.error();
  const uint64_t count = uint64_t{width} * height;
  const uint64_t expected = count * static_cast<uint64_t>(bytesPerPixel);
  if (pixels.size() != expected) {
    return Error::invalidArg(messages::frameBufferMismatch(pixels.size(), width, height, format, expected));
  }
  IndexedFrame frame;
  frame.width = width;
  frame.height = height;
  frame.indices.resize(static_cast<size_t>(count));
  std::optional<ExactPalette> exact =
      indexExactly(pixels.data(), frame.indices.size(), bytesPerPixel, frame.indices.data());
  if (exact) {
    frame.palette = std::move(exact->palette);
    frame.transparent = exact->transparent;
  } else {
    // Quantising works on four bytes per pixel, which from three may exceed a 32-bit size_t.
    if (count > std::numeric_limits<size_t>::max() / 4) return Error::generic(messages::kOutOfMemory);
    quantise(pixels.data(), frame.indices.size(), bytesPerPixel, speed, frame);
  }
  return frame;
}

}  // namespace

Outcome checkSpeed(int speed) {
  if (speed < kMinSpeed || speed > kMaxSpeed) return Error::invalidArg(messages::kSpeedRange);
  return {};
}

Result<IndexedFrame> rgbaToIndexed(uint16_t width, uint16_t height, std::span<const uint8_t> rgba, int speed) {
  return reduce(width, height, rgba, speed, 4, "RGBA");
}

Result<IndexedFrame> rgbToIndexed(uint16_t width, uint16_t height, std::span<const uint8_t> rgb, int speed) {
  return reduce(width, height, rgb, speed, 3, "RGB");
}

}  // namespace gifsmith::codec
