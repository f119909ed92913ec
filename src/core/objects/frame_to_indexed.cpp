#include "core/objects/frame_to_indexed.h"

#include <string>

#include "core/common/messages.h"
#include "core/codec/rgba_to_indexed.h"

namespace gifsmith {
namespace {

constexpr int kDefaultSpeed = 10;

}  // namespace

Result<codec::IndexedFrame> toIndexedFrame(const Frame& frame) {
  codec::IndexedFrame indexed;
  if (frame.format == PixelFormat::Indexed) {
    const uint64_t expected = uint64_t{frame.width} * frame.height;
    if (frame.buffer.size() != expected) {
      return Error::invalidArg(
          messages::frameBufferMismatch(frame.buffer.size(), frame.width, frame.height, "indexed", expected));
    }
    indexed.width = frame.width;
    indexed.height = frame.height;
    // Written from the frame's own buffer, which outlives the write.
    indexed.borrowedIndices = std::span<const uint8_t>(frame.buffer);
    indexed.transparent = frame.transparent;
  } else {
    // The reduction checks the speed and the buffer's length against the frame itself.
    const int speed = frame.speed.value_or(kDefaultSpeed);
    Result<codec::IndexedFrame> reduced = frame.format == PixelFormat::Rgba
                                              ? codec::rgbaToIndexed(frame.width, frame.height, frame.buffer, speed)
                                              : codec::rgbToIndexed(frame.width, frame.height, frame.buffer, speed);
    if (!reduced.ok()) return reduced.error();
    indexed = std::move(reduced.value());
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
