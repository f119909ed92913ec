#include "core/objects/decoder.h"

#include <new>
#include <string>

#include "core/common/catch_bad_alloc.h"
#include "core/common/large_copy.h"
#include "core/common/large_pages.h"
#include "core/common/messages.h"

namespace gifsmith {
namespace {

// A Frame from a frame the codec read. Its pixels move over: the codec made them for this
// frame alone, so no second copy is needed.
std::unique_ptr<Frame> frameFrom(codec::DecodedFrame&& decoded, PixelFormat format, HeldBytes pixels) {
  auto frame = std::make_unique<Frame>();
  frame->delay = decoded.delay;
  frame->dispose = decoded.dispose;
  frame->transparent = decoded.transparent;
  frame->needsUserInput = decoded.needsUserInput;
  frame->top = decoded.top;
  frame->left = decoded.left;
  frame->width = decoded.width;
  frame->height = decoded.height;
  frame->interlaced = decoded.interlaced;
  frame->buffer = std::move(pixels);
  frame->palette = std::move(decoded.palette);
  frame->format = format;
  return frame;
}

Result<std::unique_ptr<Frame>> frameResult(codec::FrameRead&& read, PixelFormat format, HeldBytes pixels = {}) {
  if (!read.ok()) return prefixed(messages::kNextFrame, std::move(read.error()));
  if (!read.value()) return std::unique_ptr<Frame>();
  return frameFrom(std::move(*read.value()), format, std::move(pixels));
}

// The frame's bytes go straight into memory the Frame keeps: the store's when there is one, or
// room it lends for the call (byte_store.h) when that is how it keeps them.
class HeldSpace final : public codec::PixelSpace {
 public:
  explicit HeldSpace(Storage storage) : storage_(storage) {}
  uint8_t* room(size_t bytes) override { return held.allocateLent(bytes, storage_); }
  bool roomIsFresh() const override { return true; }  // a new Buffer, block or lent room each frame
  HeldBytes held;

 private:
  Storage storage_;
};

// The caller's bytes, when there are enough of them.
class TargetSpace final : public codec::PixelSpace {
 public:
  explicit TargetSpace(MutableByteView target) : target_(target) {}
  uint8_t* room(size_t bytes) override { return bytes <= target_.size ? target_.data : nullptr; }

 private:
  MutableByteView target_;
};

PixelFormat formatOf(const codec::DecodeSettings& settings) {
  return settings.colorOutput == codec::ColorOutput::Rgba ? PixelFormat::Rgba : PixelFormat::Indexed;
}

}  // namespace

void DecodeOptions::setColorOutput(ColorOutput output) {
  settings.colorOutput = output == ColorOutput::Rgba ? codec::ColorOutput::Rgba : codec::ColorOutput::IndexedPixels;
}

Outcome DecodeOptions::setMemoryLimit(int64_t limit) {
  if (limit == 0) return Error::invalidArg(messages::kMemoryLimit);
  // A negative limit removes it.
  settings.memoryLimit = limit < 0 ? 0 : static_cast<uint64_t>(limit);
  return {};
}

Result<std::unique_ptr<Decoder>> DecodeOptions::readInfo(ByteView data, Storage storage) const {
  return Decoder::open(data, settings, storage);
}

Result<std::unique_ptr<Decoder>> Decoder::open(ByteView data, const codec::DecodeSettings& settings, Storage storage) {
  auto decoder = std::make_unique<Decoder>();
  GIFSMITH_TRY {
    uint8_t* copy = decoder->input.allocate(data.size, storage, PageAdvice::None);
    // Fresh memory, mostly: a large input is copied in slices over the pool, so that its page
    // faults are taken on several cores (large_copy.h).
    copyLargeBytes(copy, data.data, data.size);
  }
  GIFSMITH_CATCH_BAD_ALLOC {
    return prefixed(messages::kCreateDecoder, codec::readError(codec::ReadFault::OutOfMemory));
  }
  Result<std::unique_ptr<codec::GifReader>> opened = codec::GifReader::openBorrowed(decoder->input, settings);
  if (!opened.ok()) return prefixed(messages::kCreateDecoder, std::move(opened.error()));
  decoder->reader = std::move(opened.value());
  return decoder;
}

Result<std::unique_ptr<Decoder>> Decoder::construct(ByteView data, OptRef<DecodeOptions> options, Storage storage) {
  return open(data, options ? options->settings : codec::DecodeSettings{}, storage);
}

int32_t Decoder::getLoops() const {
  codec::Repeat repeat = reader->repeat();
  if (repeat.infinite) return -1;
  return static_cast<int16_t>(repeat.count);  // counts above 32767 read as negative numbers
}

Result<ByteView> Decoder::getPalette() const {
  Result<std::span<const uint8_t>> colours = reader->palette();
  if (!colours.ok()) return prefixed(messages::kGetPalette, std::move(colours.error()));
  return ByteView{colours.value().data(), colours.value().size()};
}

void Decoder::afterRead() {
  discardReadInput();
  releaseInputAtEnd();
}

void Decoder::discardReadInput() {
  if (input.size() < kDiscardFrom || input.data() == nullptr) return;
  const size_t consumed = reader->consumedBytes();
  if (consumed < discardedTo + kDiscardStep) return;
  uint8_t* start = input.data();
  discardedTo = static_cast<size_t>(discardPages(start + discardedTo, start + consumed) - start);
}

void Decoder::releaseInputAtEnd() {
  if (!reader->ended() || input.empty()) return;
  reader->releaseInput();
  input = HeldBytes();
}

Result<std::unique_ptr<Frame>> Decoder::nextFrameInfo() {
  Result<std::unique_ptr<Frame>> out = frameResult(reader->nextFrameInfo(), formatOf(reader->settings()));
  afterRead();
  return out;
}

Result<std::unique_ptr<Frame>> Decoder::readNextFrame(Storage storage) {
  HeldSpace space(storage);
  codec::FrameRead read = reader->readNextFrame(space);
  Result<std::unique_ptr<Frame>> out =
      frameResult(std::move(read), formatOf(reader->settings()), std::move(space.held));
  afterRead();
  return out;
}

Result<std::unique_ptr<Frame>> Decoder::readNextFrameInto(MutableByteView target) {
  if (target.detached) return Error::invalidArg(messages::kTargetDetached);
  TargetSpace space(target);
  codec::FrameRead read = reader->readNextFrame(space);
  if (read.ok() && read.value() && read.value()->spaceRefused) {
    return Error::invalidArg(messages::targetTooSmall(read.value()->spaceBytes, target.size));
  }
  Result<std::unique_ptr<Frame>> out = frameResult(std::move(read), formatOf(reader->settings()));
  afterRead();
  return out;
}

}  // namespace gifsmith
