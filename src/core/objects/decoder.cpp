#include "core/objects/decoder.h"

#include <new>
#include <string>

#include "core/common/catch_bad_alloc.h"
#include "core/common/messages.h"

namespace gifsmith {
namespace {

// A Frame from a frame the codec read. Its pixels move over: the codec made them for this
// frame alone, so no second copy is needed.
std::unique_ptr<Frame> frameFrom(codec::DecodedFrame&& decoded, PixelFormat format) {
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
  frame->buffer = std::move(decoded.buffer);
  frame->palette = std::move(decoded.palette);
  frame->format = format;
  return frame;
}

Result<std::unique_ptr<Frame>> frameResult(codec::FrameRead&& read, PixelFormat format) {
  if (!read.ok()) return prefixed(messages::kNextFrame, std::move(read.error()));
  if (!read.value()) return std::unique_ptr<Frame>();
  return frameFrom(std::move(*read.value()), format);
}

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

Result<std::unique_ptr<Decoder>> DecodeOptions::readInfo(ByteView data) const { return Decoder::open(data, settings); }

Result<std::unique_ptr<Decoder>> Decoder::open(ByteView data, const codec::DecodeSettings& settings) {
  std::vector<uint8_t> copy;
  GIFSMITH_TRY {
    copy = data.copy();
  } GIFSMITH_CATCH_BAD_ALLOC {
    return prefixed(messages::kCreateDecoder, codec::readError(codec::ReadFault::OutOfMemory));
  }
  Result<std::unique_ptr<codec::GifReader>> opened = codec::GifReader::open(std::move(copy), settings);
  if (!opened.ok()) return prefixed(messages::kCreateDecoder, std::move(opened.error()));
  auto decoder = std::make_unique<Decoder>();
  decoder->reader = std::move(opened.value());
  decoder->inputSize = data.size;
  return decoder;
}

Result<std::unique_ptr<Decoder>> Decoder::construct(ByteView data, OptRef<DecodeOptions> options) {
  return open(data, options ? options->settings : codec::DecodeSettings{});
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

Result<std::unique_ptr<Frame>> Decoder::nextFrameInfo() {
  return frameResult(reader->nextFrameInfo(), formatOf(reader->settings()));
}

Result<std::unique_ptr<Frame>> Decoder::readNextFrame() {
  return frameResult(reader->readNextFrame(), formatOf(reader->settings()));
}

}  // namespace gifsmith
