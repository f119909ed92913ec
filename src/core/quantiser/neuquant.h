// NeuQuant, the self-organising neural network colour quantiser, in its four-channel
// (red, green, blue, alpha) form. Plain C++, no Node-API.
//
// Learning follows the published integer form (x16 fixed point, conscience bias, 100-cycle
// schedule, sampling with a prime step), with alpha as a fourth channel throughout. Two
// choices of ours: pictures under 503 pixels are learnt from every pixel in order whatever
// the sample factor, and entries of equal green keep their network order in the map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifsmith::quantiser {

class NeuQuant {
 public:
  // Largest colour count accepted; keeps the per-colour tables bounded.
  static constexpr uint32_t kMaxColours = 65536;

  // Trains on `pixelCount` RGBA pixels (4 bytes each). Requires sampleFactor >= 1 and
  // 1 <= colours <= kMaxColours; callers check these before constructing. Values outside
  // those ranges are clamped into them (so colourCount() may differ from `colours`) rather
  // than divided by or allocated for. Any pixel count works, 0 included: with fewer pixels
  // than the network needs the map still has `colours` entries, some of them untrained.
  NeuQuant(const uint8_t* rgba, size_t pixelCount, int sampleFactor, uint32_t colours);

  uint32_t colourCount() const { return count_; }
  // The colour map: 4 bytes (r, g, b, a) per entry, entries ascending by green.
  const uint8_t* colourMap() const { return map_.data(); }
  // Index of the entry that the green-indexed search chooses for the pixel: the search
  // starts where the green index points, walks outward one entry up, one down, keeps the
  // first of equally near entries (squared distance over r, g, b, a) and stops each way once
  // the green difference alone cannot beat the best.
  uint32_t indexOf(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const;
  // indexOf for `count` RGBA pixels, written as one byte each; exactly indexOf's answers,
  // found faster. Only maps of at most 256 colours fit a byte: for larger maps nothing is
  // written and the result is false.
  bool mapPixels(const uint8_t* rgba, size_t count, uint8_t* indices) const;

 private:
  // Entries on either side of the search columns that hold far-away colours, so that the
  // search may read whole blocks of lanes past either end of the map.
  static constexpr size_t kPad = 8;

  void buildSearch();
  const int32_t* column(size_t channel) const { return columns_.data() + channel * stride_ + kPad; }

  uint32_t count_ = 0;
  std::vector<uint8_t> map_;                // count_ entries of r, g, b, a, ascending green
  size_t stride_ = 0;                       // count_ + 2 * kPad
  std::vector<int32_t> columns_;            // the map widened, one padded column per channel
  std::array<uint32_t, 256> greenStart_{};  // where the search for each green value starts
};

}  // namespace gifsmith::quantiser
