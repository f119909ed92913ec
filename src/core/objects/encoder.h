// The Encoder class: one GIF89a stream built in memory, frame by frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/byte_store.h"
#include "core/common/growing_bytes.h"
#include "core/common/result.h"
#include "core/common/values.h"
#include "core/codec/gif_writer.h"
#include "core/objects/frame.h"

namespace gifsmith {

struct Encoder {
  static constexpr const char* kClassName = "Encoder";

  // The stream so far, never with the trailer; in store memory for an encoder made from
  // JavaScript, so that it is freed with the JavaScript object (growing_bytes.h).
  GrowingBytes output;
  std::optional<std::vector<uint8_t>> palette;  // exactly the bytes the constructor got
  uint16_t width = 0;
  uint16_t height = 0;
  codec::GifWriter writer;

  // The stream when the encoder owns it and the palette copy (the writer's code table is per
  // thread, not the encoder's).
  size_t externalSize() const { return output.ownedBytes() + (palette ? palette->size() : 0) + writer.workingBytes(); }

  static Result<std::unique_ptr<Encoder>> construct(uint16_t width, uint16_t height, std::optional<ByteView> palette,
                                                    Storage storage = {});
  Outcome addFrame(Ref<Frame> frame, Storage storage = {});
  // The stream with the trailer, as one new Buffer (made by the JavaScript layer).
  JoinedBytes getBuffer() const;
  std::optional<ByteView> getPalette() const {
    if (!palette) return std::nullopt;
    return ByteView{palette->data(), palette->size()};
  }
  void setRepeat(int16_t repeat, Storage storage = {});
  uint16_t getWidth() const { return width; }
  uint16_t getHeight() const { return height; }
};

}  // namespace gifsmith
