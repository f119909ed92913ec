// Lossy GIF LZW: the same code stream format as LzwEncoder, but a string may be extended by an
// index that differs from the next pixel's, when its palette colour is close enough. Longer
// strings mean fewer codes: a noisy or dithered area compresses much better, at a bounded
// error per pixel. Kept apart from the exact encoder so that its hot loop stays as it is.
//
// How it chooses: at each pixel it first takes the exact extension of the current string;
// when there is none, it looks through the strings the table holds that extend the current one
// by a single index, and takes the one whose colour is nearest to the pixel's colour plus the
// error carried along the string (so that a run of substitutions does not drift one way),
// among those within the bound of the pixel's own colour. Transparent pixels and indices
// outside the palette are never replaced, and nothing is replaced by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gifsmith::codec {

inline constexpr int kMaxLossy = 200;

// The largest squared red-green-blue distance between a pixel's colour and the colour written
// for it at lossy level `lossy` (0..200); 0 for lossy 0.
int lossyMaxDistanceSquared(int lossy);

class LossyLzwEncoder {
 public:
  // Appends a complete GIF image data block (minimum code size byte, sub-blocks, terminator),
  // as LzwEncoder::appendImageData does. `palette` holds 3 bytes per colour. When `decoded` is
  // given it receives the indices a decoder will read back. With lossy 0 the codes are those
  // of the exact encoder.
  void appendImageData(const uint8_t* indices, size_t count, std::span<const uint8_t> palette,
                       std::optional<uint8_t> transparent, int lossy, std::vector<uint8_t>& out,
                       std::vector<uint8_t>* decoded = nullptr);

  size_t tableBytes() const {
    return child_.capacity() * sizeof(uint16_t) +
           (firstChild_.capacity() + nextSibling_.capacity()) * sizeof(uint16_t) + last_.capacity();
  }

 private:
  void ensureTable(uint8_t minCodeSize);

  // child_[(code << m) | index]: the code of code's string extended by index, 0 if none. Kept
  // all zero between images, as in LzwEncoder.
  std::vector<uint16_t> child_;
  // The strings one index longer than each code's, as a list: first and next, 0 ending it.
  std::vector<uint16_t> firstChild_;
  std::vector<uint16_t> nextSibling_;
  std::vector<uint32_t> slotOf_;
  std::vector<uint8_t> last_;  // the last index of each code's string
};

}  // namespace gifsmith::codec
