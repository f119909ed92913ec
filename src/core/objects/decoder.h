// The DecodeOptions and Decoder classes: settings for reading a GIF stream, and the reader
// that hands out its frames one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/common/enums.h"
#include "core/common/result.h"
#include "core/common/values.h"
#include "core/codec/gif_reader.h"
#include "core/objects/frame.h"

namespace gifsmith {

struct Decoder;

struct DecodeOptions {
  static constexpr const char* kClassName = "DecodeOptions";

  codec::DecodeSettings settings;

  static std::unique_ptr<DecodeOptions> construct() { return std::make_unique<DecodeOptions>(); }
  void allowUnknownBlocks(bool allow) { settings.allowUnknownBlocks = allow; }
  void checkFrameConsistency(bool check) { settings.checkFrameConsistency = check; }
  void checkLzwEndCode(bool check) { settings.checkLzwEndCode = check; }
  void skipFrameDecoding(bool skip) { settings.skipFrameDecoding = skip; }
  void setColorOutput(ColorOutput output);
  Outcome setMemoryLimit(int64_t limit);
  Result<std::unique_ptr<Decoder>> readInfo(ByteView data) const;
};

struct Decoder {
  static constexpr const char* kClassName = "Decoder";

  std::unique_ptr<codec::GifReader> reader;
  size_t inputSize = 0;

  // The input copy, and the reader's own tables and buffers (tens of KiB, plus a frame's worth
  // of indices once it has read an interlaced frame).
  size_t externalSize() const { return inputSize + (reader ? reader->workingBytes() : 0); }

  // Copies `data` and reads the stream's header part with these settings.
  static Result<std::unique_ptr<Decoder>> open(ByteView data, const codec::DecodeSettings& settings);
  static Result<std::unique_ptr<Decoder>> construct(ByteView data, OptRef<DecodeOptions> options);

  uint16_t getWidth() const { return reader->width(); }
  uint16_t getHeight() const { return reader->height(); }
  std::optional<uint8_t> getBgColor() const { return reader->backgroundColor(); }
  std::optional<ByteView> getGlobalPalette() const {
    const auto& palette = reader->globalPalette();
    if (!palette) return std::nullopt;
    return ByteView{palette->data(), palette->size()};
  }
  int32_t getLoops() const;
  Result<ByteView> getPalette() const;
  uint32_t getLineLength() const { return reader->lineLength(); }
  uint32_t getBufferSize() const { return reader->bufferSize(); }
  Result<std::unique_ptr<Frame>> nextFrameInfo();
  Result<std::unique_ptr<Frame>> readNextFrame();
};

extern const struct ClassSpec kDecoderClass;

}  // namespace gifsmith
