// The learning half of NeuQuant: a one-dimensional Kohonen network trained on a sample of
// RGBA pixels. Internal to the quantiser; NeuQuant turns its result into a colour map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifsmith::quantiser {

// Neuron values after learning, still in the network's x16 fixed-point scale (0..4080), one
// array per channel (r, g, b, a), in network order.
struct TrainedNetwork {
  std::array<std::vector<int32_t>, 4> channels;
};

// Trains `neurons` neurons (1..65536) on `pixelCount` RGBA pixels, learning from about one
// pixel in `sampleFactor` (>= 1).
TrainedNetwork trainNetwork(const uint8_t* rgba, size_t pixelCount, int sampleFactor, uint32_t neurons);

}  // namespace gifsmith::quantiser
