#include "core/objects/encoder.h"

#include <string>

#include "core/common/messages.h"
#include "core/common/thread_scratch.h"
#include "core/objects/frame_to_indexed.h"

namespace gifsmith {
namespace {

// What one call writes is put together in the thread's scratch first (the writer appends to a
// vector) and then appended to the stream in one copy: the scratch stays warm from call to call.
struct PendingTag;

std::vector<uint8_t>& pendingBytes() {
  std::vector<uint8_t>& pending = threadScratch<uint8_t, PendingTag>();
  pending.clear();
  return pending;
}

}  // namespace

Result<std::unique_ptr<Encoder>> Encoder::construct(uint16_t width, uint16_t height, std::optional<ByteView> palette,
                                                    Storage storage) {
  auto encoder = std::make_unique<Encoder>();
  encoder->width = width;
  encoder->height = height;
  if (palette) encoder->palette = palette->copy();
  // The writer takes the encoder's copy, never the caller's bytes again: they may be changing
  // under another thread, and the table written must be the palette the encoder reports.
  std::span<const uint8_t> colours;
  if (encoder->palette && !encoder->palette->empty()) colours = *encoder->palette;
  std::vector<uint8_t>& pending = pendingBytes();
  Outcome started = encoder->writer.start(pending, width, height, colours);
  if (!started.ok()) return prefixed(messages::kCreateEncoder, std::move(started.error()));
  encoder->output.append(pending, storage);
  return encoder;
}

Outcome Encoder::addFrame(Ref<Frame> frame, Storage storage) {
  if (frame->width != width || frame->height != height) {
    return Error::generic(messages::frameDimensionsMismatch(frame->width, frame->height, width, height));
  }
  Result<codec::IndexedFrame> indexed = toIndexedFrame(*frame);
  if (!indexed.ok()) return indexed.error();
  std::vector<uint8_t>& pending = pendingBytes();
  Outcome written = writer.writeFrame(pending, indexed.value());
  if (!written.ok()) return prefixed(messages::kWriteFrame, std::move(written.error()));
  output.append(pending, storage);
  return {};
}

void Encoder::setRepeat(int16_t repeat, Storage storage) {
  std::vector<uint8_t>& pending = pendingBytes();
  codec::GifWriter::writeLooping(pending, repeat);
  output.append(pending, storage);
}

JoinedBytes Encoder::getBuffer() const {
  // The trailer goes on the copy only: the encoder stays open for more frames.
  static constexpr uint8_t kTrailer = 0x3B;
  return JoinedBytes{ByteView{output.data(), output.size()}, ByteView{&kTrailer, 1}};
}

}  // namespace gifsmith
