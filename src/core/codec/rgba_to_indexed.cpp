#include "core/codec/rgba_to_indexed.h"

#include <limits>
#include <vector>

#include "core/codec/exact_palette.h"
#include "core/common/messages.h"
#include "core/quantiser/neuquant.h"

namespace gifsmith::codec {
namespace {

constexpr uint32_t kQuantisedColours = 256;

// More than 256 colours: every pixel reduced to two alpha levels, NeuQuant trained on all of
// them, each pixel given the index the quantiser's search chooses.
void quantise(const uint8_t* pixels, size_t count, int bytesPerPixel, int speed,
              IndexedFrame& frame) {
  std::vector<uint8_t> reduced(4 * count);
  bool hasTransparent = false;
  uint8_t transparent[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pixels + static_cast<size_t>(bytesPerPixel) * i;
    uint8_t* q = reduced.data() + 4 * i;
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
    q[3] = bytesPerPixel == 4 && p[3] == 0 ? 0 : 255;
    if (q[3] == 0) {
      hasTransparent = true;
      transparent[0] = q[0], transparent[1] = q[1], transparent[2] = q[2];
    }
  }
  const quantiser::NeuQuant quantiser(reduced.data(), count, speed, kQuantisedColours);
  frame.palette.emplace(3 * kQuantisedColours);
  const uint8_t* map = quantiser.colourMap();
  for (size_t i = 0; i < kQuantisedColours; ++i) {
    for (size_t c = 0; c < 3; ++c) (*frame.palette)[3 * i + c] = map[4 * i + c];
  }
  quantiser.mapPixels(reduced.data(), count, frame.indices.data());
  if (hasTransparent) {
    frame.transparent = static_cast<uint8_t>(
        quantiser.indexOf(transparent[0], transparent[1], transparent[2], 0));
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
