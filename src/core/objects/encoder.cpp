#include "core/objects/encoder.h"

#include <string>

#include "core/common/messages.h"
#include "core/objects/frame_to_indexed.h"

namespace gifsmith {

Result<std::unique_ptr<Encoder>> Encoder::construct(uint16_t width, uint16_t height, std::optional<ByteView> palette) {
  auto encoder = std::make_unique<Encoder>();
  encoder->width = width;
  encoder->height = height;
  if (palette) encoder->palette = palette->copy();
  // The writer takes the encoder's copy, never the caller's bytes again: they may be changing
  // under another thread, and the table written must be the palette the encoder reports.
  std::span<const uint8_t> colours;
  if (encoder->palette && !encoder->palette->empty()) colours = *encoder->palette;
  Outcome started = encoder->writer.start(encoder->output, width, height, colours);
  if (!started.ok()) return prefixed(messages::kCreateEncoder, std::move(started.error()));
  return encoder;
}

Outcome Encoder::addFrame(Ref<Frame> frame) {
  if (frame->width != width || frame->height != height) {
    return Error::generic(messages::frameDimensionsMismatch(frame->width, frame->height, width, height));
  }
  Result<codec::IndexedFrame> indexed = toIndexedFrame(*frame);
  if (!indexed.ok()) return indexed.error();
  Outcome written = writer.writeFrame(output, indexed.value());
  if (!written.ok()) return prefixed(messages::kWriteFrame, std::move(written.error()));
  return {};
}

JoinedBytes Encoder::getBuffer() const {
  // The trailer goes on the copy only: the encoder stays open for more frames.
  static constexpr uint8_t kTrailer = 0x3B;
  return JoinedBytes{ByteView{output.data(), output.size()}, ByteView{&kTrailer, 1}};
}

}  // namespace gifsmith
