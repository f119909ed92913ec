// Colour reduction timings for the quality bench, over the core library: today's reduction
// (NeuQuant at sample factor 10, then every pixel mapped, one thread) against quantize
// (NeuQuant, palette refinement, mapping) on one thread and on the default thread count, and
// the mapping step alone (no dithering) on quantize's palette, likewise. Reads raw RGBA from
// the file named on the command line, prints one line of JSON. Each figure is the fastest of
// seven runs, the one least disturbed by other work on the machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/common/worker_pool.h"
#include "core/quantiser/dither.h"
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
  const size_t threads = gifsmith::defaultThreadCount();
  double today = 1e18;
  double ours[2] = {1e18, 1e18}, mapping[2] = {1e18, 1e18};
  std::vector<uint8_t> indices(n);
  for (int rep = 0; rep < 7; ++rep) {
    double t = nowMs();
    const NeuQuant network(rgba.data(), n, 10, 256);
    network.mapPixels(rgba.data(), n, indices.data());
    today = std::min(today, nowMs() - t);
    for (int k = 0; k < 2; ++k) {
      QuantizeSettings settings;
      settings.threads = k == 0 ? 1 : threads;
      t = nowMs();
      Result<Quantized> q = quantize(rgba, width, height, settings);
      ours[k] = std::min(ours[k], nowMs() - t);
      if (!q.ok()) return 4;
      const std::vector<uint8_t>& palette = q.value().palette;
      const PaletteSearch search(palette);
      t = nowMs();
      mapDithered(rgba.data(),
                  DitherArea{width, height, 0, 0},
                  palette,
                  search,
                  Dither::None,
                  0,
                  0,
                  indices.data(),
                  settings.threads);
      mapping[k] = std::min(mapping[k], nowMs() - t);
    }
  }
  std::printf(
      "{\"threads\":%zu,\"todayMs\":%.3f,\"quantizeMs\":%.3f,\"quantizeThreadsMs\":%.3f,\"mappingMpxs\":%.1f,"
      "\"mappingThreadsMpxs\":%.1f}\n",
      threads,
      today,
      ours[0],
      ours[1],
      n / mapping[0] / 1000.0,
      n / mapping[1] / 1000.0);
  return 0;
}
