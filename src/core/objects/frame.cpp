#include "core/objects/frame.h"

#include "core/codec/rgba_to_indexed.h"
#include "core/colour/colour_functions.h"
#include "core/common/messages.h"

namespace gifsmith {
namespace {

Outcome checkSpeed(std::optional<uint8_t> speed) {
  if (speed) return codec::checkSpeed(*speed);
  return {};
}

// The pixel count times the bytes per pixel, in 64 bits: 65535 x 65535 x 4 does not fit 32.
// Checked before anything is copied, so that a wrong buffer costs nothing however large it is.
Outcome checkSize(uint16_t width, uint16_t height, size_t bytes, PixelFormat format) {
  const uint64_t expected = uint64_t{width} * height * bytesPerPixel(format);
  if (bytes != expected) return Error::invalidArg(messages::kBufferSizeMismatch);
  return {};
}

Result<std::unique_ptr<Frame>> makeFrame(uint16_t width, uint16_t height, std::vector<uint8_t> pixels,
                                         PixelFormat format, std::optional<uint8_t> speed) {
  Outcome size = checkSize(width, height, pixels.size(), format);
  if (!size.ok()) return size.error();
  auto frame = std::make_unique<Frame>();
  frame->width = width;
  frame->height = height;
  frame->buffer = std::move(pixels);
  frame->format = format;
  frame->speed = speed;
  return frame;
}

}  // namespace

Result<std::unique_ptr<Frame>> Frame::fromRgba(uint16_t width, uint16_t height, ByteView pixels,
                                               std::optional<uint8_t> speed) {
  Outcome s = checkSpeed(speed);
  if (!s.ok()) return s.error();
  Outcome size = checkSize(width, height, pixels.size, PixelFormat::Rgba);
  if (!size.ok()) return size.error();
  return makeFrame(width, height, pixels.copy(), PixelFormat::Rgba, speed);
}

Result<std::unique_ptr<Frame>> Frame::fromRgb(uint16_t width, uint16_t height, ByteView pixels,
                                              std::optional<uint8_t> speed) {
  Outcome s = checkSpeed(speed);
  if (!s.ok()) return s.error();
  Outcome size = checkSize(width, height, pixels.size, PixelFormat::Rgb);
  if (!size.ok()) return size.error();
  return makeFrame(width, height, pixels.copy(), PixelFormat::Rgb, speed);
}

Result<std::unique_ptr<Frame>> Frame::fromIndexedPixels(uint16_t width, uint16_t height, ByteView pixels,
                                                        std::optional<ByteView> palette,
                                                        std::optional<uint8_t> transparent) {
  Outcome size = checkSize(width, height, pixels.size, PixelFormat::Indexed);
  if (!size.ok()) return size.error();
  Result<std::unique_ptr<Frame>> frame = makeFrame(width, height, pixels.copy(), PixelFormat::Indexed, std::nullopt);
  if (!frame.ok()) return frame;
  if (palette) frame.value()->palette = palette->copy();
  frame.value()->transparent = transparent;
  return frame;
}

Result<std::unique_ptr<Frame>> Frame::fromHex(uint16_t width, uint16_t height, std::vector<std::string> colours,
                                              std::optional<uint8_t> speed) {
  Outcome s = checkSpeed(speed);
  if (!s.ok()) return s.error();
  Result<Bytes> rgba = colour::parseRgbaStrings(colours);
  if (!rgba.ok()) return rgba.error();
  return makeFrame(width, height, std::move(rgba.value()), PixelFormat::Rgba, speed);
}

}  // namespace gifsmith
