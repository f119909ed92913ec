// Lossy GIF LZW: the same code stream format as LzwEncoder, but a string may be extended by an
// index that differs from the next pixel's, when its palette colour is close enough. Longer
// strings mean fewer codes: a noisy or dithered area compresses much better, at a bounded
// error per pixel. Kept apart from the exact encoder so that its hot loop stays as it is.
//
// How it chooses: where a new string starts, it searches the table for the longest string that
// matches the pixels ahead, each pixel by its own index or by one whose colour lies within the
// level's bound of it (depth first, the exact extension tried first, so ties keep the exact
// string), and writes that string's code. Every pixel thus stays within the bound of its own
// colour. Transparent pixels and indices outside the palette are never replaced, and nothing
// is replaced by them.
//
// Within that bound a string also carries the signed error (per channel) of its replacements,
// most of it passed on from pixel to pixel: where replacements alternate around the true
// colours, as in a dithered or noisy area, the errors cancel and the string goes on; where they
// all lean one way, as along the edge of a flat area taken for its neighbour, the carried
// error grows and stops the string after a few pixels. The eye sees the local average, so the
// same bound gives long strings where the loss does not show, and fewer runs of one wrong
// colour. Of equally long strings the one of least squared error is taken.
//
// A frame of an animation may also say which of its pixels are free: the picture already shows
// that pixel's colour, so writing it transparent or opaque composes the same. A free pixel
// written transparent may then take an opaque index within the bound of the colour shown, and a
// free pixel written opaque may take the transparent index (which leaves what is shown, at no
// error): the transparent pixels of unchanged areas no longer break the strings around them.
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

// The free pixels of an image, in the order of its indices: `free[i]` is 1 where the picture
// already shows pixel i's colour, `shown[i]` that colour as r | g << 8 | b << 16 (the upper byte
// is ignored). Both hold one entry per index.
struct FreePixels {
  std::span<const uint8_t> free;
  std::span<const uint32_t> shown;
};

class LossyLzwEncoder {
 public:
  // Appends a complete GIF image data block (minimum code size byte, sub-blocks, terminator),
  // as LzwEncoder::appendImageData does. `palette` holds 3 bytes per colour. When `decoded` is
  // given it receives the indices a decoder will read back. With lossy 0 the codes are those
  // of the exact encoder. `freePixels`, when given with one entry per index and a transparent
  // index, lets free pixels be written either way (see above); otherwise it is ignored.
  void appendImageData(const uint8_t* indices, size_t count, std::span<const uint8_t> palette,
                       std::optional<uint8_t> transparent, int lossy, std::vector<uint8_t>& out,
                       std::vector<uint8_t>* decoded = nullptr, const FreePixels* freePixels = nullptr);

  size_t tableBytes() const {
    return child_.capacity() * sizeof(uint16_t) +
           (firstChild_.capacity() + nextSibling_.capacity() + parent_.capacity()) * sizeof(uint16_t) +
           last_.capacity() + stack_.capacity() * sizeof(Node);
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
  std::vector<uint8_t> last_;     // the last index of each code's string
  std::vector<uint16_t> parent_;  // the code of each string without its last index
  struct Node {
    uint32_t code;
    size_t length;
    bool replaced;   // reached by a replacement, not by the exact extension
    int carried[3];  // the signed error carried into the next pixel, red, green, blue
    int cost;        // the squared error of the replacements so far
  };
  std::vector<Node> stack_;  // the search's strings still to visit
};

}  // namespace gifsmith::codec
