// The Frame record: one image with its placement, timing, disposal, transparency, optional
// palette and pixels, kept in the form in which it was supplied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/byte_store.h"
#include "core/common/enums.h"
#include "core/common/result.h"
#include "core/common/values.h"

namespace gifsmith {

enum class PixelFormat : uint8_t { Rgba, Rgb, Indexed };

inline constexpr size_t bytesPerPixel(PixelFormat f) {
  return f == PixelFormat::Rgba ? 4 : f == PixelFormat::Rgb ? 3 : 1;
}

struct Frame {
  static constexpr const char* kClassName = "Frame";

  uint16_t delay = 1;  // hundredths of a second
  DisposalMethod dispose = DisposalMethod::Keep;
  std::optional<uint8_t> transparent;
  bool needsUserInput = false;
  uint16_t top = 0;
  uint16_t left = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  bool interlaced = false;
  // The pixels: in the store's memory for a frame made from JavaScript (the Buffer the
  // JavaScript Frame object holds, so they are freed with it), else owned.
  HeldBytes buffer;
  std::optional<std::vector<uint8_t>> palette;
  std::optional<uint8_t> speed;  // quantiser sample factor 1..30 for Rgba and Rgb frames
  PixelFormat format = PixelFormat::Rgba;

  static ByteView view(const std::vector<uint8_t>& v) { return ByteView{v.data(), v.size()}; }
  size_t externalSize() const { return buffer.ownedBytes() + (palette ? palette->size() : 0); }

  // JavaScript accessors and methods.
  uint16_t getDelay() const { return delay; }
  void setDelay(uint16_t v) { delay = v; }
  DisposalMethod getDispose() const { return dispose; }
  void setDispose(DisposalMethod v) { dispose = v; }
  std::optional<uint8_t> getTransparent() const { return transparent; }
  void setTransparent(std::optional<uint8_t> v) { transparent = v; }
  bool getNeedsUserInput() const { return needsUserInput; }
  void setNeedsUserInput(bool v) { needsUserInput = v; }
  uint16_t getTop() const { return top; }
  void setTop(uint16_t v) { top = v; }
  uint16_t getLeft() const { return left; }
  void setLeft(uint16_t v) { left = v; }
  uint16_t getWidth() const { return width; }
  void setWidth(uint16_t v) { width = v; }
  uint16_t getHeight() const { return height; }
  void setHeight(uint16_t v) { height = v; }
  bool getInterlaced() const { return interlaced; }
  void setInterlaced(bool v) { interlaced = v; }
  // Copies of the frame's bytes; writing into them does not change the frame.
  ByteView getBuffer() const { return ByteView{buffer.data(), buffer.size()}; }
  std::optional<ByteView> getPalette() const {
    if (!palette) return std::nullopt;
    return view(*palette);
  }
  void setBuffer(ByteView pixels, Storage storage = {});
  void setPalette(std::optional<ByteView> p) {
    if (p) {
      palette = p->copy();
    } else {
      palette.reset();
    }
  }

  // Static factories.
  static Result<std::unique_ptr<Frame>> fromRgba(uint16_t width, uint16_t height, ByteView pixels,
                                                 std::optional<uint8_t> speed, Storage storage = {});
  static Result<std::unique_ptr<Frame>> fromRgb(uint16_t width, uint16_t height, ByteView pixels,
                                                std::optional<uint8_t> speed, Storage storage = {});
  static Result<std::unique_ptr<Frame>> fromIndexedPixels(uint16_t width, uint16_t height, ByteView pixels,
                                                          std::optional<ByteView> palette,
                                                          std::optional<uint8_t> transparent, Storage storage = {});
  static Result<std::unique_ptr<Frame>> fromHex(uint16_t width, uint16_t height, std::vector<std::string> colours,
                                                std::optional<uint8_t> speed, Storage storage = {});
};

}  // namespace gifsmith
