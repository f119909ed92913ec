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
  Result<std::unique_ptr<Decoder>> readInfo(ByteView data, Storage storage = {}) const;
};

struct Decoder {
  static constexpr const char* kClassName = "Decoder";

  // The copy of the input (in the store's memory when made from JavaScript), which the reader
  // reads without owning it: declared first, so that it outlives the reader.
  HeldBytes input;
  std::unique_ptr<codec::GifReader> reader;

  // The input copy when owned, and the reader's own tables and buffers (tens of KiB).
  size_t externalSize() const { return input.ownedBytes() + (reader ? reader->workingBytes() : 0); }

  // Copies `data` and reads the stream's header part with these settings.
  static Result<std::unique_ptr<Decoder>> open(ByteView data, const codec::DecodeSettings& settings,
                                               Storage storage = {});
  static Result<std::unique_ptr<Decoder>> construct(ByteView data, OptRef<DecodeOptions> options, Storage storage = {});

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
  Result<std::unique_ptr<Frame>> readNextFrame(Storage storage = {});
  // Decodes the next frame's pixels into `target` and returns the frame without them; refuses
  // a target smaller than the frame's bytes before anything is read.
  Result<std::unique_ptr<Frame>> readNextFrameInto(MutableByteView target);

  // True once the copy of the stream is gone (past the trailer): memory its wrapper keeps for
  // that copy can be freed then.
  bool heldBytesReleased() const { return input.empty(); }

 private:
  // After each frame: the part of the input copy that the reader has passed is given back to
  // the system (discardReadInput), and past the trailer the whole copy goes (releaseInputAtEnd).
  void afterRead();
  // A long animation's copy of its input shrinks as its frames are read, in steps of at least
  // kDiscardStep, rather than staying whole and resident until the trailer. Inputs under
  // kDiscardFrom are left alone: they are read through before it would matter.
  void discardReadInput();
  // Past the trailer nothing reads the stream again, so its copy goes then rather than with the
  // decoder: a loop that opens decoder after decoder and reads each to its end then reuses that
  // memory (in the WebAssembly build a decoder is freed only by its finaliser, after the loop).
  void releaseInputAtEnd();

  static constexpr size_t kDiscardFrom = size_t{64} << 20;
  static constexpr size_t kDiscardStep = size_t{8} << 20;
  size_t discardedTo = 0;  // bytes of the input copy given back so far
};

extern const struct ClassSpec kDecoderClass;

}  // namespace gifsmith
