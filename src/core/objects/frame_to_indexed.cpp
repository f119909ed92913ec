#include "core/objects/frame_to_indexed.h"

#include <string>

#include "core/codec/rgba_to_indexed.h"
#include "core/common/messages.h"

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
    indexed.indices = frame.buffer;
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
  // A frame palette replaces the computed one; the indices keep pointing where they did.
  if (frame.palette) indexed.palette = *frame.palette;
  indexed.delay = frame.delay;
  indexed.dispose = frame.dispose;
  indexed.needsUserInput = frame.needsUserInput;
  indexed.top = frame.top;
  indexed.left = frame.left;
  return indexed;
}

}  // namespace gifsmith
