// Composes the frames of an animated GIF into full-screen RGBA pictures, as a browser shows
// them: the canvas starts transparent black; each frame is drawn over it, skipping its
// transparent pixels (and indices beyond its palette) and clipped to the screen; after it is
// shown, Background clears the frame's rectangle to transparent, Previous restores what was
// under it, Any and Keep leave it.
//
// Each frame costs the decoding of its own pixels and work on its own rectangle. The picture of
// a frame is copied out only when asked for (picture()), so a caller that passes over frames
// pays nothing for them. A frame stays "held" from the step that shows it until release():
// while any frame is held, each step first records the pixels it is about to change (the
// journal), so that the picture of a held frame can be rebuilt later from the canvas and the
// journal entries made since. Entries no held frame needs are dropped at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "core/common/result.h"
#include "core/common/values.h"
#include "core/codec/gif_reader.h"
#include "core/codec/types.h"
#include "core/animation/screen_rect.h"

namespace gifsmith {

class FrameComposer {
 public:
  static constexpr const char* kClassName = "FrameComposer";

  // Copies `gif`, reads its header part and makes the canvas. `memoryLimit` is in bytes, 0 or
  // negative for none; it bounds each frame's RGBA pixels (as the decoder does), the canvas, and
  // the canvas together with the area a Previous frame must save.
  static Result<std::unique_ptr<FrameComposer>> open(ByteView gif, int64_t memoryLimit);
  static Result<std::unique_ptr<FrameComposer>> construct(ByteView gif, int64_t memoryLimit) {
    return open(gif, memoryLimit);
  }

  uint16_t getWidth() const { return width_; }
  uint16_t getHeight() const { return height_; }
  // The frame last shown: its position in the stream (-1 before the first) and delay.
  int32_t getIndex() const { return index_; }
  uint16_t getDelay() const { return delay_; }
  // The stream's loop count as Encoder.setRepeat takes it: -1 loops forever, 0 plays once (no
  // looping extension), else the count.
  int32_t getRepeat() const {
    const codec::Repeat r = reader_->repeat();
    return r.infinite ? -1 : int32_t{r.count};
  }

  // Disposes of the frame shown, then reads the next frame and draws it; it is held from now
  // on. False at the end of the stream; a stream fault is an error, after which nothing more is
  // shown.
  Result<bool> advance();

  // The picture shown for held frame `index`: width * height * 4 bytes, rows top to bottom.
  Result<Bytes> picture(uint32_t index) const;
  // The same into the caller's `out` of exactly that size (a Buffer the JavaScript side makes,
  // so that the garbage collector sees its size at once).
  Outcome pictureInto(uint32_t index, MutableByteView out) const;
  // The caller no longer needs the picture of frame `index` (unknown indices are ignored).
  void release(uint32_t index);

  // The picture of the frame last shown, as the canvas holds it (width * height * 4 bytes); valid
  // until the next advance. For a caller that takes each frame before the next, such as
  // optimize, which so copies no picture.
  std::span<const uint8_t> canvas() const {
    return {reinterpret_cast<const uint8_t*>(canvas_.data()), canvas_.size() * 4};
  }
  // Where the last advance changed the canvas: the disposed frame's area and the new frame's.
  // Outside it the picture is the one before (the first frame: all of the screen).
  ScreenRect lastChange() const { return lastChange_; }

  // True when the canvas, the saved area and the journal together exceed the memory limit
  // (without a limit: when the journal outgrows the canvas); the caller should then take or
  // release its held frames, oldest first.
  bool isOverBudget() const;
  // Bytes the composer holds now and at most so far: canvas, saved area, journal, and the
  // pixels of the frame being drawn. Saturated at 2^32 - 1.
  uint32_t getWorkingBytes() const { return saturated(workingBytes()); }
  uint32_t getPeakBytes() const { return saturated(peakBytes_); }
  // Bytes of pictures copied out by picture() so far. Saturated at 2^32 - 1.
  uint32_t getCopiedBytes() const { return saturated(copiedBytes_); }

  // Native memory reported to the garbage collector: the input copy, the reader and the above.
  size_t externalSize() const;

 private:
  using Rect = ScreenRect;
  // The pixels of `rect` as they were in the picture of frame `shownIndex`, before the step
  // that followed it changed them.
  struct JournalEntry {
    uint32_t shownIndex = 0;
    Rect rect;
    std::vector<uint32_t> pixels;
  };

  static uint32_t saturated(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : uint32_t(n); }
  size_t workingBytes() const { return canvasBytes() + saved_.capacity() * 4 + journalBytes_; }
  size_t canvasBytes() const { return canvas_.size() * 4; }

  void copyRect(const Rect& r, uint32_t* out) const;
  void pasteRect(const Rect& r, const uint32_t* in, uint32_t* canvas) const;
  // Before the canvas changes inside `r`: its pixels go to the journal while a frame is held.
  Outcome record(const Rect& r);
  void dropUnneededEntries();
  void notePeak(size_t extra) {
    const size_t now = workingBytes() + extra;
    if (now > peakBytes_) peakBytes_ = now;
  }

  std::unique_ptr<codec::GifReader> reader_;
  size_t inputSize_ = 0;
  uint64_t limit_ = 0;  // 0: none
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  std::vector<uint32_t> canvas_;  // r, g, b, a per pixel in memory order

  bool ended_ = false;
  int32_t index_ = -1;
  uint16_t delay_ = 0;
  codec::Disposal dispose_ = codec::Disposal::Keep;
  Rect shown_;  // the shown frame's rectangle, clipped to the screen
  Rect lastChange_;
  std::vector<uint32_t> saved_;  // what a Previous frame covered, to restore after it

  std::set<uint32_t> held_;
  std::deque<JournalEntry> journal_;  // oldest first; shownIndex does not decrease
  size_t journalBytes_ = 0;

  size_t peakBytes_ = 0;
  mutable uint64_t copiedBytes_ = 0;
};

}  // namespace gifsmith
