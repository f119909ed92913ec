// Fuzz check of NeuQuant training and search.
//
// Input: byte 0 the sample factor (1 to 30, or 0xFF for a large one), bytes 1 and 2 the colour
// count (1 to 1024, kept small so that a run stays fast), the rest RGBA pixels (bytes past the
// last whole pixel ignored). The map must have the requested size, ascend by green and be
// the same when trained twice; indexOf must find a nearest entry (the search may stop early
// only where nothing nearer can follow, so its distance is the true minimum), each entry's
// own colour at distance 0; mapPixels must agree with indexOf.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/quantiser/neuquant.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::neuquant {

using quantiser::NeuQuant;

inline int32_t distance(const uint8_t* entry, const uint8_t* p) {
  int32_t d = 0;
  for (int c = 0; c < 4; ++c) d += (int32_t(entry[c]) - p[c]) * (int32_t(entry[c]) - p[c]);
  return d;
}

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  FuzzInput in(bytes);
  const uint8_t factorByte = in.byte();
  const int sampleFactor = factorByte == 0xFF ? std::numeric_limits<int>::max() - in.byte() : 1 + factorByte % 30;
  const uint32_t colours = 1 + in.u16() % 1024;
  const std::span<const uint8_t> rgba = in.rest();
  const size_t pixels = rgba.size() / 4;

  const NeuQuant q(rgba.data(), pixels, sampleFactor, colours);
  if (!v.expect(q.colourCount() == colours, "colour count differs from the one asked for")) return v.text();
  const uint8_t* map = q.colourMap();
  for (uint32_t i = 1; i < colours; ++i) {
    v.expect(map[4 * i + 1] >= map[4 * (i - 1) + 1], "map does not ascend by green");
  }
  if (pixels <= 4096) {
    const NeuQuant again(rgba.data(), pixels, sampleFactor, colours);
    v.expect(std::equal(map, map + 4 * colours, again.colourMap()), "training twice gave different maps");
  }

  auto nearest = [&](const uint8_t* p) {
    int32_t best = std::numeric_limits<int32_t>::max();
    for (uint32_t i = 0; i < colours; ++i) best = std::min(best, distance(map + 4 * i, p));
    return best;
  };
  for (uint32_t i = 0; i < colours && !v.failed(); i += 1 + colours / 64) {
    const uint8_t* e = map + 4 * i;
    const uint32_t k = q.indexOf(e[0], e[1], e[2], e[3]);
    v.expect(k < colours && distance(map + 4 * k, e) == 0, "an entry's own colour is not found exactly");
  }
  // The input's pixels and a few made-up ones, including the corners of the colour cube.
  std::vector<uint8_t> probes(rgba.begin(), rgba.begin() + 4 * std::min<size_t>(pixels, 512));
  Mixer mix(colours * 2654435761u + pixels);
  for (int i = 0; i < 64; ++i) {
    const uint64_t r = mix.next();
    for (int c = 0; c < 4; ++c) probes.push_back(i < 16 ? uint8_t((i >> c) & 1 ? 255 : 0) : uint8_t(r >> (8 * c)));
  }
  const size_t probeCount = probes.size() / 4;
  std::vector<uint8_t> mapped(probeCount, 0);
  const bool mappedOk = q.mapPixels(probes.data(), probeCount, mapped.data());
  v.expect(mappedOk == (colours <= 256), "mapPixels accepts exactly the maps that fit a byte");
  for (size_t i = 0; i < probeCount && !v.failed(); ++i) {
    const uint8_t* p = &probes[4 * i];
    const uint32_t k = q.indexOf(p[0], p[1], p[2], p[3]);
    if (!v.expect(k < colours, "indexOf beyond the map")) break;
    v.expect(
        distance(map + 4 * k, p) == nearest(p), "indexOf did not find a nearest entry", "pixel " + std::to_string(i));
    if (mappedOk) v.expect(mapped[i] == k, "mapPixels differs from indexOf", "pixel " + std::to_string(i));
  }
  return v.text();
}

}  // namespace gifsmith::fuzz::neuquant
