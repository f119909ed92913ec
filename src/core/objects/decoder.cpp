#include "core/objects/decoder.h"

#include <string>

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
  switch (read.kind) {
    case codec::FrameRead::Kind::Frame:
      return frameFrom(std::move(read.frame), format);
    case codec::FrameRead::Kind::End:
      return std::unique_ptr<Frame>();
    case codec::FrameRead::Kind::Failed:
    default:
      return Error::generic("Failed to get next frame info: " + std::string(read.reason()));
  }
}

PixelFormat formatOf(const codec::DecodeSettings& settings) {
  return settings.colorOutput == codec::ColorOutput::Rgba ? PixelFormat::Rgba : PixelFormat::Indexed;
}

}  // namespace

void DecodeOptions::setColorOutput(ColorOutput output) {
  settings.colorOutput = output == ColorOutput::Rgba ? codec::ColorOutput::Rgba : codec::ColorOutput::IndexedPixels;
}

Outcome DecodeOptions::setMemoryLimit(int64_t limit) {
  if (limit == 0) return Error::invalidArg("Limit must be a positive non-zero integer");
  // A negative limit removes it.
  settings.memoryLimit = limit < 0 ? 0 : static_cast<uint64_t>(limit);
  return {};
}

Result<std::unique_ptr<Decoder>> DecodeOptions::readInfo(ByteView data) const { return Decoder::open(data, settings); }

Result<std::unique_ptr<Decoder>> Decoder::open(ByteView data, const codec::DecodeSettings& settings) {
  codec::OpenResult opened = codec::GifReader::open(data.copy(), settings);
  if (!opened.reader) {
    return Error::generic("Failed to create a GIF decoder: " + std::string(codec::reasonText(opened.fault)));
  }
  auto decoder = std::make_unique<Decoder>();
  decoder->reader = std::move(opened.reader);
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
  codec::PaletteRead p = reader->palette();
  if (p.fault) return Error::generic("Failed to get the palette: " + std::string(codec::reasonText(*p.fault)));
  return ByteView{p.colors.data(), p.colors.size()};
}

Result<std::unique_ptr<Frame>> Decoder::nextFrameInfo() {
  return frameResult(reader->nextFrameInfo(), formatOf(reader->settings()));
}

Result<std::unique_ptr<Frame>> Decoder::readNextFrame() {
  return frameResult(reader->readNextFrame(), formatOf(reader->settings()));
}

}  // namespace gifsmith
