// The Encoder class: one GIF89a stream built in memory, frame by frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/result.h"
#include "core/common/values.h"
#include "core/codec/gif_writer.h"
#include "core/objects/frame.h"

namespace gifsmith {

struct Encoder {
  static constexpr const char* kClassName = "Encoder";

  std::vector<uint8_t> output;                  // the stream so far, never with the trailer
  std::optional<std::vector<uint8_t>> palette;  // exactly the bytes the constructor got
  uint16_t width = 0;
  uint16_t height = 0;
  codec::GifWriter writer;

  // The stream and the palette copy (the writer's code table is per thread, not the encoder's).
  size_t externalSize() const { return output.capacity() + (palette ? palette->size() : 0) + writer.workingBytes(); }

  static Result<std::unique_ptr<Encoder>> construct(uint16_t width, uint16_t height, std::optional<ByteView> palette);
  Outcome addFrame(Ref<Frame> frame);
  // The stream with the trailer, as one new Buffer (made by the JavaScript layer).
  JoinedBytes getBuffer() const;
  std::optional<ByteView> getPalette() const {
    if (!palette) return std::nullopt;
    return ByteView{palette->data(), palette->size()};
  }
  void setRepeat(int16_t repeat) { codec::GifWriter::writeLooping(output, repeat); }
  uint16_t getWidth() const { return width; }
  uint16_t getHeight() const { return height; }
};

}  // namespace gifsmith
