/*
 * Turns a caller's pixels into Frame records, and swaps the pixels of an existing one. The
 * factories share one path: validate the arguments, then let makeFrame allocate and copy, so a
 * rejected call returns an error and builds no frame. The pixels stay in the format they came in;
 * reduction to a palette waits until toIndexedFrame runs for the encoder, which is where a stored
 * speed is used.
 */
#include "core/objects/frame.h"

#include <cstring>

#include "core/common/messages.h"
#include "core/codec/rgba_to_indexed.h"
#include "core/colour/colour_functions.h"

namespace gifsmith {
namespace {

// An absent speed passes and stays absent in the frame; toIndexedFrame later puts 10 in its place.
Outcome checkSpeed(std::optional<uint8_t> speed) {
  if (speed) return codec::checkSpeed(*speed);
  return {};
}

// The pixel count times the bytes per pixel, in 64 bits: 65535 x 65535 x 4 does not fit 32.
// Checked before anything is copied, so that a wrong buffer costs nothing however large it is.
Outcome checkSize(uint16_t width, uint16_t height, size_t bytes, PixelFormat format) {
  // Widening the first factor makes the whole product 64-bit. A 2 x 3 Rgb frame expects 2 * 3 * 3
  // = 18 bytes; a zero width or height expects 0, so only an empty buffer matches.
  const uint64_t expected = uint64_t{width} * height * bytesPerPixel(format);
  if (bytes != expected) return Error::invalidArg(messages::kBufferSizeMismatch);
  return {};
}

// Copies the pixels once, straight into the storage the frame keeps them in.
std::unique_ptr<Frame> makeFrame(uint16_t width, uint16_t height, ByteView pixels, PixelFormat format,
                                 std::optional<uint8_t> speed, Storage storage) {
  auto frame = std::make_unique<Frame>();
  frame->width = width;
  frame->height = height;
  frame->format = format;
  frame->speed = speed;
  uint8_t* room = frame->buffer.allocate(pixels.size, storage);
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (pixels.size != 0) std::memcpy(room, pixels.data, pixels.size);
  return frame;
}

}  // namespace

Result<std::unique_ptr<Frame>> Frame::fromRgba(uint16_t width, uint16_t height, ByteView pixels,
                                               std::optional<uint8_t> speed, Storage storage) {
  Outcome s = checkSpeed(speed);
  if (!s.ok()) return s.error();
  Outcome size = checkSize(width, height, pixels.size, PixelFormat::Rgba);
  if (!size.ok()) return size.error();
  return makeFrame(width, height, pixels, PixelFormat::Rgba, speed, storage);
}

Result<std::unique_ptr<Frame>> Frame::fromRgb(uint16_t width, uint16_t height, ByteView pixels,
                                              std::optional<uint8_t> speed, Storage storage) {
  Outcome s = checkSpeed(speed);
  if (!s.ok()) return s.error();
  Outcome size = checkSize(width, height, pixels.size, PixelFormat::Rgb);
  if (!size.ok()) return size.error();
  return makeFrame(width, height, pixels, PixelFormat::Rgb, speed, storage);
}

Result<std::unique_ptr<Frame>> Frame::fromIndexedPixels(uint16_t width, uint16_t height, ByteView pixels,
                                                        std::optional<ByteView> palette,
                                                        std::optional<uint8_t> transparent, Storage storage) {
  Outcome size = checkSize(width, height, pixels.size, PixelFormat::Indexed);
  if (!size.ok()) return size.error();
  // No speed is stored, since indexed pixels skip the colour reduction.
  std::unique_ptr<Frame> frame = makeFrame(width, height, pixels, PixelFormat::Indexed, std::nullopt, storage);
  if (palette) frame->palette = palette->copy();
  frame->transparent = transparent;
  return frame;
}

Result<std::unique_ptr<Frame>> Frame::fromHex(uint16_t width, uint16_t height, std::vector<std::string> colours,
                                              std::optional<uint8_t> speed, Storage storage) {
  Outcome s = checkSpeed(speed);
  if (!s.ok()) return s.error();
  // Parsing has to precede the size check, because the byte count comes from its result: a 2 x 2
  // frame needs 16 parsed bytes.
  Result<Bytes> rgba = colour::parseRgbaStrings(colours);
  if (!rgba.ok()) return rgba.error();
  const Bytes& parsed = rgba.value();
  Outcome size = checkSize(width, height, parsed.size(), PixelFormat::Rgba);
  if (!size.ok()) return size.error();
  return makeFrame(width, height, ByteView{parsed.data(), parsed.size()}, PixelFormat::Rgba, speed, storage);
}

void Frame::setBuffer(ByteView pixels, Storage storage) {
  // Copied into new memory before the frame lets its old bytes go.
  HeldBytes next;
  // `pixels` may view this frame's own buffer, as getBuffer hands out, so the old bytes must last
  // until the copy is done. The length is not compared with width and height here; for an Indexed
  // frame toIndexedFrame does that.
  uint8_t* room = next.allocate(pixels.size, storage);
  if (pixels.size != 0) std::memcpy(room, pixels.data, pixels.size);
  buffer = std::move(next);
}

}  // namespace gifsmith
