// GIF87a/GIF89a reader over a byte stream held in memory.
//
// open() reads the header part: signature, logical screen descriptor, global colour table and
// the extension blocks up to the first block that is not an extension. After that the frames
// are read forward, one per call, until the trailer. Every failure is an Error made from a
// ReadFault; no input can make the reader throw, read outside the stream or allocate more than
// the memory limit allows for one frame (the input itself and a few small working buffers
// aside), and an allocation the machine refuses is the fault OutOfMemory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/result.h"
#include "core/codec/lzw_decoder.h"
#include "core/codec/read_fault.h"
#include "core/codec/sub_blocks.h"
#include "core/codec/types.h"

namespace gifsmith::codec {

// Form of decoded pixels; the numbers are those of the JavaScript ColorOutput enumeration.
enum class ColorOutput : uint8_t { Rgba = 0, IndexedPixels = 1 };

struct DecodeSettings {
  // Bytes; 0 means no limit. Bounds the output buffer of one frame ("image is too large") and
  // the data collected for one extension block ("memory limit reached").
  uint64_t memoryLimit = 50'000'000;
  // Counts a frame's pixels at 4 bytes each against the limit whatever the output form, for a
  // caller that takes indices and widens them to RGBA itself.
  bool limitPixelsAsRgba = false;
  // Indexed: one palette index per pixel. Rgba: r, g, b, a per pixel through the frame's palette.
  ColorOutput colorOutput = ColorOutput::IndexedPixels;
  // Refuse image descriptors that reach outside the logical screen.
  bool checkFrameConsistency = false;
  // readNextFrame returns each frame's compressed image data (its LZW minimum code size byte,
  // then the joined sub-block bytes) instead of pixels.
  bool skipFrameDecoding = false;
  // Refuse image data whose LZW stream has no end-of-information code. Image data that a read
  // passes over is then run through the LZW decoder to find that code.
  bool checkLzwEndCode = false;
  // Skip top-level blocks with an unknown introducer byte instead of refusing them.
  bool allowUnknownBlocks = false;
  // Give frames that have no colour table at all (neither local nor global) as they are instead
  // of refusing them with NoColorTable, for callers that read only the blocks (probe) and need
  // no colours. Only meaningful with nextFrameInfo or skipFrameDecoding.
  bool allowNoColorTable = false;
};

// The NETSCAPE2.0 loop count of the header part. Without that extension: finite, count 0.
struct Repeat {
  bool infinite = false;  // the stream's count was 0
  uint16_t count = 0;     // the stream's count when finite
};

// One frame as read: its image descriptor, the graphic control extension before it, and (from
// readNextFrame) its pixels.
struct DecodedFrame {
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  // The descriptor's interlace flag; readNextFrame clears it once the rows are in display order.
  bool interlaced = false;
  std::optional<std::vector<uint8_t>> palette;  // local colour table, r, g, b per colour
  uint16_t delay = 0;                           // hundredths of a second; 0 without a GCE
  Disposal dispose = Disposal::Keep;            // Keep without a GCE; stored values 4 to 7 read as Any
  std::optional<uint8_t> transparent;
  bool needsUserInput = false;
  // Empty from nextFrameInfo. From readNextFrame: width * height indices or width * height * 4
  // RGBA bytes, rows top to bottom; or the compressed data when skipFrameDecoding is on.
  std::vector<uint8_t> buffer;
  // From readNextFrame(PixelSpace&): how many bytes went into the space, or, when the space
  // had no room for them, how many it was asked for (the reader then stays before the frame).
  size_t spaceBytes = 0;
  bool spaceRefused = false;
};

// Where readNextFrame(PixelSpace&) puts a frame's bytes (pixels, or the compressed data with
// skipFrameDecoding). Asked once per frame, after every check of the frame has passed.
class PixelSpace {
 public:
  // Room for `bytes` bytes; null to refuse them, which leaves the frame unread. May throw
  // std::bad_alloc, which the reader reports as OutOfMemory.
  virtual uint8_t* room(size_t bytes) = 0;
  // True when room() hands out memory never written before: the first writes into a large
  // frame's room are then spread over the worker pool, which takes its page faults on several
  // cores. Memory written before (a caller's reused target) is widened on this thread: there the
  // split saves little and, on a busy machine, waits for the pool's threads.
  virtual bool roomIsFresh() const { return false; }

 protected:
  ~PixelSpace() = default;
};

// What a frame read gave: a frame, nothing at the end of the stream, or the fault as an Error
// made by readError (its `fault` names the ReadFault).
using FrameRead = Result<std::optional<DecodedFrame>>;

inline bool isFrame(const FrameRead& r) { return r.ok() && r.value().has_value(); }
inline bool isEnd(const FrameRead& r) { return r.ok() && !r.value().has_value(); }
inline std::optional<ReadFault> faultOf(const FrameRead& r) { return r.ok() ? std::nullopt : faultOf(r.error()); }
// The reason text of a failed read; empty for any other.
inline std::string_view reasonOf(const FrameRead& r) { return r.ok() ? std::string_view() : r.error().reason; }

class GifReader {
 public:
  // Takes the stream and reads its header part.
  static Result<std::unique_ptr<GifReader>> open(std::vector<uint8_t> data, const DecodeSettings& settings);
  // Reads a stream it does not own: `data` must stay valid and unchanged while the reader lives.
  static Result<std::unique_ptr<GifReader>> openBorrowed(std::span<const uint8_t> data, const DecodeSettings& settings);

  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  uint16_t width() const { return screenWidth_; }
  uint16_t height() const { return screenHeight_; }
  // The screen's background index; absent when a global colour table exists and the index is
  // not below its number of colours.
  std::optional<uint8_t> backgroundColor() const { return background_; }
  const std::optional<std::vector<uint8_t>>& globalPalette() const { return globalPalette_; }
  Repeat repeat() const { return repeat_; }
  const DecodeSettings& settings() const { return settings_; }

  // Passes over whatever image data of the previous frame is unread, reads on to the next
  // image descriptor and returns that frame without pixels (End at the trailer and after it).
  // The frame's image data is left for the next call to pass over.
  FrameRead nextFrameInfo();

  // As nextFrameInfo, then decodes the frame's pixels in display order. Image data beyond what
  // fills the frame is left for the next call to pass over.
  FrameRead readNextFrame();
  // The same with the bytes put into `space` instead of the frame's buffer. When the space
  // refuses them, the frame comes back with spaceRefused set and nothing is consumed: the next
  // call reads the same frame, and the reader reports the frame before it as current.
  FrameRead readNextFrame(PixelSpace& space);

  // True once the trailer has been read: from then on no call reads the stream.
  bool ended() const { return phase_ == Phase::Ended; }
  // Once ended: lets go of the stream (its own copy; a borrowed one may then be freed by its
  // owner). Does nothing before.
  void releaseInput() {
    if (!ended()) return;
    std::vector<uint8_t>().swap(owned_);
    data_ = {};
  }

  // How many bytes at the start of the stream no later call reads again: everything before the
  // next block to read (a failed block is read again from its first byte, and a frame whose
  // pixels found no room from its image separator).
  size_t consumedBytes() const { return pos_; }

  // Bytes per row and per frame of the current frame's pixels (0 before the first frame); the
  // frame size is taken modulo 2^32.
  uint32_t lineLength() const;
  uint32_t bufferSize() const;

  // The current frame's local palette, else the global one (before the first frame: the
  // global one), else NoColorTable. The colours are r, g, b per colour, valid while the reader lives.
  Result<std::span<const uint8_t>> palette() const;

  // Bytes the reader holds besides its copy of the input: itself (the LZW decoder's tables
  // are inside) and the buffers it keeps between frames.
  size_t workingBytes() const { return sizeof(*this) + window_.capacity() + owned_.capacity(); }

 private:
  // Where the reader stands:
  //
  //   Blocks --(image descriptor and code size read)--> ImageData --(data passed)--> Blocks
  //   Blocks --(trailer)--> Ended, for good
  //
  // A failure changes nothing that it did not finish: a block that failed is read again from
  // its first byte by the next call; image data that failed is passed over by the next call.
  enum class Phase : uint8_t { Blocks, ImageData, Ended };

  // The image data of the current frame while it is not yet passed.
  struct ImageData {
    enum class Lzw : uint8_t {
      NotStarted,  // nothing decoded; the cursor is still at the first sub-block
      Running,     // the decoder has read part of the data and not met the end code
      SawEnd,      // the end code has been read
      Failed,      // the decoder met a code it cannot decode
    };
    uint8_t minCodeSize = 0;
    SubBlockCursor cursor;
    Lzw lzw = Lzw::NotStarted;
  };

  // Fields of the last graphic control extension, for the next image.
  struct Control {
    uint16_t delay = 0;
    Disposal dispose = Disposal::Keep;
    std::optional<uint8_t> transparent;
    bool needsUserInput = false;
  };

  GifReader(std::vector<uint8_t> owned, std::span<const uint8_t> data, const DecodeSettings& settings);
  static Result<std::unique_ptr<GifReader>> openReader(std::unique_ptr<GifReader> reader);

  std::span<const uint8_t> input() const { return data_; }
  bool limitExceeded(uint64_t bytes) const { return settings_.memoryLimit != 0 && bytes > settings_.memoryLimit; }

  std::optional<ReadFault> readHeaderPart();
  std::optional<ReadFault> readExtension(bool inHeaderPart);
  std::optional<ReadFault> skipUnknownBlock();
  std::optional<ReadFault> readImageDescription();
  // Moves to the next image's LZW data; sets `atTrailer` instead when the trailer comes first.
  std::optional<ReadFault> advanceToImage(bool& atTrailer);
  std::optional<ReadFault> passImageData();
  // Feeds the LZW decoder the next window of the current frame's data; 0 when there is none.
  size_t feedWindow();
  std::optional<ReadFault> decodeIndices(uint8_t* out, size_t count);
  std::optional<ReadFault> decodePixels(uint8_t* buffer, bool fresh);
  std::optional<ReadFault> collectCompressed(PixelSpace& space, std::optional<DecodedFrame>& out);
  std::optional<ReadFault> readFrame(PixelSpace* space, std::optional<DecodedFrame>& out);
  FrameRead readFrameCatching(bool withPixels, PixelSpace* space);

  std::vector<uint8_t> owned_;     // the stream when the reader owns it
  std::span<const uint8_t> data_;  // the stream
  DecodeSettings settings_;
  Phase phase_ = Phase::Blocks;
  size_t pos_ = 0;  // next unread byte while in Phase::Blocks

  uint16_t screenWidth_ = 0;
  uint16_t screenHeight_ = 0;
  std::optional<uint8_t> background_;
  std::optional<std::vector<uint8_t>> globalPalette_;
  Repeat repeat_;

  // Bytes collected for the most recent extension block (its first length byte and its data),
  // which the data of skipped unknown blocks is added to.
  uint64_t extensionBytes_ = 0;
  std::optional<Control> control_;
  std::optional<Control> controlOfCurrent_;  // control_ as it was when the current frame was reached
  DecodedFrame current_;                     // the frame last reached, without pixels
  ImageData image_;

  LzwDecoder lzw_;
  std::vector<uint8_t> window_;  // joined sub-block data on its way to the LZW decoder
};

// The reader an open gave, or null when it failed (for callers that only need to know that).
inline std::unique_ptr<GifReader> readerOrNull(Result<std::unique_ptr<GifReader>> opened) {
  return opened.ok() ? std::move(opened.value()) : nullptr;
}

}  // namespace gifsmith::codec
