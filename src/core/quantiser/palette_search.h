// Nearest-colour search over any palette of 1 to 256 red, green, blue entries: the squared
// distance over the three channels, exactly the nearest entry (the first of equally near ones
// in the walk's order). The palette is sorted by green internally and searched with the same
// blockwise walk as NeuQuant's mapping, so mapping a photograph runs at tens of millions of
// pixels a second. Used for palettes that did not come out of NeuQuant as they are (refined,
// or given), by the refinement itself and by dithering.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gifsmith::quantiser {

class PaletteSearch {
 public:
  static constexpr uint32_t kMaxColours = 256;

  // `rgb` holds 3 bytes per entry; entries past the 256th and a partial last entry are ignored.
  // An empty palette is searched as one black entry. `forGuesses` prepares mapFromGuesses'
  // shortcut (a few microseconds, several times the rest); without it every guess is searched.
  explicit PaletteSearch(std::span<const uint8_t> rgb, bool forGuesses = false);

  uint32_t colourCount() const { return count_; }
  // The palette index of the entry nearest to r, g, b.
  uint8_t nearest(uint8_t r, uint8_t g, uint8_t b) const;
  // nearest() for `count` RGBA pixels (alpha ignored), one index each. With `distinct` (every
  // colour given once, as a histogram's bins) no cache of answers is kept: it would never hit.
  void mapPixels(const uint8_t* rgba, size_t count, uint8_t* indices, bool distinct = false) const;
  // mapPixels(distinct) where `indices` holds a guess per pixel on entry (any byte; one out of
  // range is no guess), as a refinement pass has from the pass before: a guess that is
  // provably the nearest entry is kept without a search (when built `forGuesses`). The answers
  // are mapPixels' exactly.
  void mapFromGuesses(const uint8_t* rgba, size_t count, uint8_t* indices) const;

  // An entry is the only nearest one to every colour closer to it than half the distance to
  // its nearest other entry (by the triangle inequality, any other entry is then farther):
  // 4 d(p, e)^2 < isolation[e]. Duplicate entries have isolation 0 and never qualify.
  struct Shortcut {
    std::array<uint32_t, kMaxColours> rgb{};       // each entry as r | g << 8 | b << 16
    std::array<int32_t, kMaxColours> isolation{};  // squared distance to its nearest other entry
  };

 private:
  static constexpr size_t kPad = 8;
  const int32_t* column(size_t channel) const { return columns_.data() + channel * stride_ + kPad; }
  uint8_t search(const uint8_t* rgbx) const;
  void buildShortcut();
  void map(const uint8_t* rgba, size_t count, uint8_t* indices, uint8_t mode) const;

  uint32_t count_ = 0;
  size_t stride_ = 0;
  std::vector<int32_t> columns_;            // sorted entries, one padded column per channel
  std::vector<uint8_t> order_;              // palette index of each sorted entry
  std::array<uint32_t, 256> greenStart_{};  // where the search for each green value starts
  Shortcut shortcut_;                       // by palette index, for the count_ entries
};

}  // namespace gifsmith::quantiser
