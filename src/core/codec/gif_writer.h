// GIF89a writer: appends the blocks of a GIF stream to a caller-owned byte vector. The trailer
// is never written here; whoever hands the stream out adds it to its copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/result.h"
#include "core/codec/lzw_encoder.h"
#include "core/codec/lzw_lookahead_encoder.h"
#include "core/codec/lzw_lossy_encoder.h"
#include "core/codec/types.h"

namespace gifsmith::codec {

// Most palette bytes a colour table can take: 256 whole colours plus a partial one.
inline constexpr size_t kMaxPaletteBytes = 770;

// Colour table size code N for `colours` whole colours: the smallest N with 2^(N+1) >= colours
// (at least 0). Only meaningful for colours <= 256.
uint8_t colorTableSizeCode(size_t colours);

// Lossy LZW for a frame: the level (0 writes the exact codes), the global palette, whose
// colours a frame without its own palette is judged by, and the frame's free pixels (those the
// picture already shows, which may be written transparent or opaque), if any.
struct LossyCoding {
  int level = 0;
  std::span<const uint8_t> globalPalette;
  FreePixels freePixels;
};

class GifWriter {
 public:
  // Appends the header ("GIF89a"), the logical screen descriptor and the global colour table
  // (the palette's whole colours, padded with black to 2^(N+1) entries; two black entries for
  // no palette). Refuses a palette of 771 bytes or more (GenericFailure, messages::kTooManyColors),
  // in which case `out` is left as it was.
  Outcome start(std::vector<uint8_t>& out, uint16_t width, uint16_t height, std::span<const uint8_t> palette);

  // True once start() was given at least one whole colour (3 bytes).
  bool hasGlobalPalette() const { return hasGlobalPalette_; }

  // For a writer that writes frames of a stream another writer started (frames written on
  // several threads and joined in order): whether that start wrote a global palette.
  void continueStream(bool hasGlobalPalette) { hasGlobalPalette_ = hasGlobalPalette; }

  // With `omit`, a frame whose graphic control extension would say nothing that its absence
  // does not (no delay, no transparency, no user input, left in place) is written without one.
  void omitPlainControl(bool omit) { omitPlainControl_ = omit; }

  // Lets the LZW coder keep a full code table while it pays (LzwEncoder::deferClear).
  void deferClear(uint32_t window) {
    lzw_.deferClear(window);
    lookaheadLzw_.deferClear(window);
  }

  // With `on`, exact image data is written by the lookahead coder (LzwLookaheadEncoder), which
  // is often a little smaller and sometimes larger than the greedy one: for callers that try both.
  void lookaheadParsing(bool on) { lookahead_ = on; }
  // Lets the lookahead coder try more ways of parsing (LzwLookaheadEncoder::thorough).
  void thoroughLookahead(bool on) { lookaheadLzw_.thorough(on); }

  // Bytes the writer keeps between frames: the compressor's code table.
  size_t workingBytes() const { return lzw_.tableBytes() + lossyLzw_.tableBytes(); }

  // Appends the NETSCAPE2.0 looping extension: loop count `repeat` when positive, 0 (loop
  // forever) when negative; nothing at all for 0.
  static void writeLooping(std::vector<uint8_t>& out, int16_t repeat);

  // Appends one image: graphic control extension, image descriptor, local colour table when
  // the frame has a palette, LZW image data. The colour table is checked first, so a refused
  // frame leaves `out` exactly as it was. Refusals, all GenericFailure with the texts of
  // core/common/messages.h: kTooManyColors (frame palette over 770 bytes), kPaletteRequired (no
  // frame palette and no global one), kIndicesSizeMismatch (indices.size() != width * height).
  // With `lossy` at a level above 0 the image data is written by the lossy LZW encoder.
  Outcome writeFrame(std::vector<uint8_t>& out, const IndexedFrame& frame, const LossyCoding* lossy = nullptr);

 private:
  bool hasGlobalPalette_ = false;
  bool omitPlainControl_ = false;
  bool lookahead_ = false;
  // Code table of the compressor, kept across frames so that they allocate nothing else.
  LzwEncoder lzw_;
  LossyLzwEncoder lossyLzw_;
  LzwLookaheadEncoder lookaheadLzw_;
};

}  // namespace gifsmith::codec
