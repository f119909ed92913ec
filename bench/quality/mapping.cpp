// Colour reduction timings for the quality bench, over the core library: today's reduction
// (NeuQuant at sample factor 10, then every pixel mapped) against quantize (NeuQuant, palette
// refinement, mapping), and the mapping step alone on quantize's palette. Reads raw RGBA from
// the file named on the command line, prints one line of JSON. Each figure is the fastest of
// seven runs, the one least disturbed by other work on the machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/quantiser/neuquant.h"
#include "core/quantiser/palette_search.h"
#include "core/quantiser/quantize.h"

using namespace gifsmith::quantiser;
using gifsmith::Result;

static double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> rgba((std::istreambuf_iterator<char>(file)), {});
  const uint32_t width = static_cast<uint32_t>(std::atoi(argv[2]));
  const uint32_t height = static_cast<uint32_t>(std::atoi(argv[3]));
  const size_t n = size_t{width} * height;
  if (rgba.size() != n * 4) return 3;
  double today = 1e18, ours = 1e18, mapping = 1e18;
  std::vector<uint8_t> indices(n);
  for (int rep = 0; rep < 7; ++rep) {
    double t = nowMs();
    const NeuQuant network(rgba.data(), n, 10, 256);
    network.mapPixels(rgba.data(), n, indices.data());
    today = std::min(today, nowMs() - t);
    t = nowMs();
    Result<Quantized> q = quantize(rgba, width, height, QuantizeSettings{});
    ours = std::min(ours, nowMs() - t);
    if (!q.ok()) return 4;
    const PaletteSearch search(q.value().palette);
    t = nowMs();
    search.mapPixels(rgba.data(), n, indices.data());
    mapping = std::min(mapping, nowMs() - t);
  }
  std::printf("{\"todayMs\":%.3f,\"quantizeMs\":%.3f,\"mappingMs\":%.3f,\"mappingMpxs\":%.1f}\n", today, ours, mapping,
              n / mapping / 1000.0);
  return 0;
}
