/*
 * Keeps a single canvas of 32-bit pixels and steps it through the GIF one frame at a time. A step
 * first undoes or clears what the shown frame drew, then reads the next frame, saves what it will
 * cover if that must come back, and draws it through a palette table. Before either change to the
 * canvas, the overwritten pixels go to a journal while a frame is held. A held picture is rebuilt
 * by copying the canvas and pasting journal entries back, newest first, and releasing frames lets
 * the journal shrink.
 */
#include "core/animation/frame_composer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/common/catch_bad_alloc.h"
#include "core/common/messages.h"
#include "core/codec/pixel_output.h"

namespace gifsmith {
namespace {

std::string screenText(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// The alpha byte of a pixel held as r, g, b, a in memory order.
inline uint8_t alphaOf(uint32_t pixel) {
  // Read through memory rather than by shifting, so that the fourth byte is the alpha whatever the
  // machine's byte order.
  uint8_t bytes[4];
  std::memcpy(bytes, &pixel, 4);
  return bytes[3];
}

}  // namespace

Result<std::unique_ptr<FrameComposer>> FrameComposer::open(ByteView gif, int64_t memoryLimit) {
  // A negative limit cast directly would become a huge number; it is mapped to 0 instead, which
  // the checks below read as no limit.
  const uint64_t limit = memoryLimit > 0 ? uint64_t(memoryLimit) : 0;
  // Indices come out of the reader and are widened straight onto the canvas; the limit still
  // counts a frame at 4 bytes per pixel, as an RGBA decode does.
  codec::DecodeSettings settings;
  settings.memoryLimit = limit;
  settings.colorOutput = codec::ColorOutput::IndexedPixels;
  settings.limitPixelsAsRgba = true;

  auto composer = std::unique_ptr<FrameComposer>(new (std::nothrow) FrameComposer());
  if (!composer) return Error::generic("composeFrames: out of memory");
  std::vector<uint8_t> copy;
  GIFSMITH_TRY { copy = gif.copy(); }
  GIFSMITH_CATCH_BAD_ALLOC { return Error::generic("composeFrames: out of memory copying the GIF"); }
  Result<std::unique_ptr<codec::GifReader>> opened = codec::GifReader::open(std::move(copy), settings);
  if (!opened.ok()) return prefixed(messages::kCreateDecoder, std::move(opened.error()));
  composer->reader_ = std::move(opened.value());
  composer->inputSize_ = gif.size;
  composer->limit_ = limit;
  composer->width_ = composer->reader_->width();
  composer->height_ = composer->reader_->height();

  // Widened before multiplying: a 65535 x 65535 screen needs 17,179,344,900 bytes, more than 32
  // bits hold. The check comes before the allocation, so a small input with a huge screen is
  // refused without reserving the memory.
  const uint64_t canvasBytes = uint64_t(composer->width_) * composer->height_ * 4;
  if (limit != 0 && canvasBytes > limit) {
    return Error::generic("composeFrames: the " + screenText(composer->width_, composer->height_) + " screen needs " +
                          std::to_string(canvasBytes) + " bytes, more than the memory limit of " +
                          std::to_string(limit) + " bytes");
  }
  GIFSMITH_TRY { composer->canvas_.assign(size_t(composer->width_) * composer->height_, 0); }
  GIFSMITH_CATCH_BAD_ALLOC {
    return Error::generic("composeFrames: the " + screenText(composer->width_, composer->height_) + " screen needs " +
                          std::to_string(canvasBytes) + " bytes, which could not be allocated");
  }
  composer->notePeak(0);
  return composer;
}

// `out` is packed, with rows of the rectangle's own width and no gaps, while the canvas steps by
// width_. With width_ 10 and a rectangle of x 2 to 5, y 1 to 3 (ends excluded), canvas pixels
// 12-14 and 22-24 land in out[0] to out[5].
void FrameComposer::copyRect(const Rect& r, uint32_t* out) const {
  const size_t w = r.x1 - r.x0;
  for (uint32_t y = r.y0; y < r.y1; ++y, out += w) std::memcpy(out, &canvas_[size_t(y) * width_ + r.x0], w * 4);
}

// The inverse of copyRect, for the same rectangle. The target is a parameter because advance()
// restores the canvas itself, while pictureInto() works on the caller's copy.
void FrameComposer::pasteRect(const Rect& r, const uint32_t* in, uint32_t* canvas) const {
  const size_t w = r.x1 - r.x0;
  for (uint32_t y = r.y0; y < r.y1; ++y, in += w) std::memcpy(&canvas[size_t(y) * width_ + r.x0], in, w * 4);
}

// Must run before the pixels change and before index_ moves on, since the entry is labelled with
// the frame still shown. One step can add two entries with the same label, one for disposal and
// one for drawing.
Outcome FrameComposer::record(const Rect& r) {
  if (held_.empty() || r.empty()) return {};
  GIFSMITH_TRY {
    JournalEntry entry;
    entry.shownIndex = uint32_t(index_);
    entry.rect = r;
    entry.pixels.resize(r.pixels());
    copyRect(r, entry.pixels.data());
    journalBytes_ += entry.pixels.size() * 4;
    journal_.push_back(std::move(entry));
  }
  GIFSMITH_CATCH_BAD_ALLOC {
    return Error::generic("composeFrames: out of memory keeping the pixels of frame " + std::to_string(index_));
  }
  return {};
}

void FrameComposer::dropUnneededEntries() {
  // An entry restores the picture of frame shownIndex and of every frame before it, so it is
  // needed while the oldest held frame is not after it.
  while (!journal_.empty() && (held_.empty() || journal_.front().shownIndex < *held_.begin())) {
    // Only the front needs testing because labels never decrease: with frames 2 and 5 held and
    // entries labelled 0, 1, 2, 3, the first two go and the loop stops at 2.
    journalBytes_ -= journal_.front().pixels.size() * 4;
    journal_.pop_front();
  }
}

Result<bool> FrameComposer::advance() {
  if (ended_) return false;

  // The first frame is drawn on a screen nobody has seen: all of it counts as changed.
  Rect change = index_ < 0 ? Rect::whole(width_, height_) : Rect{};
  if (index_ >= 0 && !shown_.empty()) {
    if (dispose_ == codec::Disposal::Background || dispose_ == codec::Disposal::Previous) change = shown_;
    if (dispose_ == codec::Disposal::Background) {
      if (Outcome r = record(shown_); !r.ok()) return r.error();
      const size_t w = shown_.x1 - shown_.x0;
      for (uint32_t y = shown_.y0; y < shown_.y1; ++y) std::fill_n(&canvas_[size_t(y) * width_ + shown_.x0], w, 0u);
    } else if (dispose_ == codec::Disposal::Previous) {
      if (Outcome r = record(shown_); !r.ok()) return r.error();
      pasteRect(shown_, saved_.data(), canvas_.data());
    }
  }
  // workingBytes() counts capacity, so clearing alone would leave the old area charged to the
  // budget.
  saved_.clear();
  saved_.shrink_to_fit();

  codec::FrameRead read = reader_->readNextFrame();
  if (!read.ok()) {
    ended_ = true;
    return prefixed(messages::kNextFrame, std::move(read.error()));
  }
  // The last frame has been disposed of by now, so the canvas may no longer show it; if held, its
  // picture can still be rebuilt from the journal.
  if (!read.value().has_value()) {
    ended_ = true;
    return false;
  }
  const codec::DecodedFrame& frame = *read.value();
  const uint32_t index = uint32_t(index_ + 1);

  // The part of the frame that lies on the screen.
  Rect r;
  // On a screen 100 wide, a frame at left 90 and 20 wide is clipped to 90-100; one at left 120
  // becomes 100-100, which is empty and draws nothing.
  r.x0 = std::min<uint32_t>(frame.left, width_);
  r.x1 = std::min<uint32_t>(uint32_t(frame.left) + frame.width, width_);
  r.y0 = std::min<uint32_t>(frame.top, height_);
  r.y1 = std::min<uint32_t>(uint32_t(frame.top) + frame.height, height_);

  // Saved after the previous frame's disposal and before drawing, so restoring brings back exactly
  // what this frame covered.
  if (frame.dispose == codec::Disposal::Previous && !r.empty()) {
    const uint64_t needed = uint64_t(r.pixels()) * 4;
    if (limit_ != 0 && canvasBytes() + needed > limit_) {
      ended_ = true;
      return Error::generic("composeFrames: frame " + std::to_string(index) + " needs " + std::to_string(needed) +
                            " bytes to keep the " + screenText(r.x1 - r.x0, r.y1 - r.y0) +
                            " area under it, which with the " + std::to_string(canvasBytes()) +
                            "-byte canvas is more than the memory limit of " + std::to_string(limit_) + " bytes");
    }
    GIFSMITH_TRY { saved_.resize(r.pixels()); }
    GIFSMITH_CATCH_BAD_ALLOC {
      ended_ = true;
      return Error::generic("composeFrames: out of memory keeping the area under frame " + std::to_string(index));
    }
    copyRect(r, saved_.data());
  }
  // For the first frame index_ is still -1, but nothing is held yet, so no entry is made with that
  // label.
  if (Outcome o = record(r); !o.ok()) return o.error();
  notePeak(frame.buffer.size());

  if (!r.empty()) {
    const auto& palette = frame.palette ? *frame.palette : *reader_->globalPalette();
    const codec::RgbaTable table = codec::makeRgbaTable(palette, frame.transparent);
    // A table without a transparent entry (no transparent index, every index within the
    // palette) covers its rectangle: a plain store per pixel. Otherwise a transparent pixel
    // keeps what is under it, chosen without a branch: whether a pixel is transparent follows
    // the picture, which a branch would guess wrong about at every edge.
    bool covers = true;
    for (uint32_t entry : table) covers = covers && alphaOf(entry) != 0;
    const size_t w = r.x1 - r.x0;
    for (uint32_t y = r.y0; y < r.y1; ++y) {
      // The buffer holds the unclipped frame, so its rows step by frame.width even when only w
      // pixels of each are drawn.
      const uint8_t* src = frame.buffer.data() + size_t(y - frame.top) * frame.width + (r.x0 - frame.left);
      uint32_t* dst = &canvas_[size_t(y) * width_ + r.x0];
      if (covers) {
        for (size_t x = 0; x < w; ++x) dst[x] = table[src[x]];
      } else {
        for (size_t x = 0; x < w; ++x) {
          const uint32_t pixel = table[src[x]];
          dst[x] = alphaOf(pixel) != 0 ? pixel : dst[x];
        }
      }
    }
  }

  index_ = int32_t(index);
  lastChange_ = change.unite(r);
  delay_ = frame.delay;
  dispose_ = frame.dispose;
  // The clipped rectangle is kept because saved_ was packed to it; the next step must paste with
  // the same shape.
  shown_ = r;
  held_.insert(index);
  return true;
}

Result<Bytes> FrameComposer::picture(uint32_t index) const {
  Bytes out;
  GIFSMITH_TRY { out.resize(canvasBytes()); }
  GIFSMITH_CATCH_BAD_ALLOC {
    return Error::generic("composeFrames: out of memory copying the picture of frame " + std::to_string(index));
  }
  if (Outcome r = pictureInto(index, MutableByteView{out.data(), out.size()}); !r.ok()) return r.error();
  return out;
}

Outcome FrameComposer::pictureInto(uint32_t index, MutableByteView out) const {
  // Once a frame is released its journal entries may be gone, and undoing without them would give
  // a wrong picture.
  if (held_.count(index) == 0) {
    return Error::generic("composeFrames: internal error: the picture of frame " + std::to_string(index) +
                          " is no longer kept");
  }
  if (out.size != canvasBytes()) {
    return Error::invalidArg("composeFrames: internal error: a picture needs " + std::to_string(canvasBytes()) +
                             " bytes, not " + std::to_string(out.size));
  }
  if (out.size == 0) return {};
  std::memcpy(out.data, canvas_.data(), out.size);
  // Undo, newest first, what the steps after frame `index` changed.
  auto* pixels = reinterpret_cast<uint32_t*>(out.data);
  // With the canvas at frame 5 and entries labelled 1 to 4, asking for frame 2 undoes 4, 3 and 2,
  // then stops. Where rectangles overlap, the older pixels must land last, hence the reverse
  // order.
  for (auto it = journal_.rbegin(); it != journal_.rend() && it->shownIndex >= index; ++it) {
    pasteRect(it->rect, it->pixels.data(), pixels);
  }
  copiedBytes_ += out.size;
  return {};
}

void FrameComposer::release(uint32_t index) {
  if (held_.erase(index) != 0) dropUnneededEntries();
}

bool FrameComposer::isOverBudget() const {
  if (held_.empty()) return false;
  // A 100 x 100 canvas takes 40,000 bytes: a journal of exactly that size is still within budget,
  // one pixel more is not.
  if (limit_ == 0) return journalBytes_ > canvasBytes();
  return workingBytes() > limit_;
}

size_t FrameComposer::externalSize() const {
  return inputSize_ + (reader_ ? reader_->workingBytes() : 0) + workingBytes();
}

}  // namespace gifsmith
