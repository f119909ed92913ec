#include "core/objects/frame_to_indexed.h"

#include <string>

#include "core/codec/rgba_to_indexed.h"

namespace gifsmith {
namespace {

constexpr int kDefaultSpeed = 10;

const char* formatName(PixelFormat f) {
  return f == PixelFormat::Rgba ? "RGBA" : f == PixelFormat::Rgb ? "RGB" : "indexed";
}

}  // namespace

Result<codec::IndexedFrame> toIndexedFrame(const Frame& frame) {
  const uint64_t expected = uint64_t{frame.width} * frame.height * bytesPerPixel(frame.format);
  if (frame.buffer.size() != expected) {
    return Error::invalidArg("Frame buffer holds " + std::to_string(frame.buffer.size()) + " bytes but a " +
                             std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                             formatName(frame.format) + " frame needs " + std::to_string(expected));
  }
  const int speed = frame.speed.value_or(kDefaultSpeed);
  if (speed < codec::kMinSpeed || speed > codec::kMaxSpeed) {
    return Error::invalidArg("Speed needs to be in the range 1-30");
  }

  codec::IndexedFrame indexed;
  if (frame.format == PixelFormat::Indexed) {
    indexed.width = frame.width;
    indexed.height = frame.height;
    indexed.indices = frame.buffer;
    indexed.transparent = frame.transparent;
  } else {
    codec::ColourReduction reduced = frame.format == PixelFormat::Rgba
                                         ? codec::rgbaToIndexed(frame.width, frame.height, frame.buffer, speed)
                                         : codec::rgbToIndexed(frame.width, frame.height, frame.buffer, speed);
    if (!reduced.frame) return Error::invalidArg(reduced.error);
    indexed = std::move(*reduced.frame);
  }
  // An Indexed frame's indices point into its own palette (or the encoder's global one when it
  // has none). Rgba and Rgb indices point into the palette just computed, which is the one
  // written: a palette the frame carries (a decoded frame keeps its stream's) is not theirs.
  if (frame.format == PixelFormat::Indexed && frame.palette) indexed.palette = *frame.palette;
  indexed.delay = frame.delay;
  indexed.dispose = frame.dispose;
  indexed.needsUserInput = frame.needsUserInput;
  indexed.top = frame.top;
  indexed.left = frame.left;
  return indexed;
}

}  // namespace gifsmith
