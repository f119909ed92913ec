// Fuzz check of quantize (palette building, refinement, dithering).
//
// Input: byte 0 the colour count - 2 (2 to 256), byte 1 the dithering (mod 3), byte 2 the alpha
// threshold (0 taken as 1), byte 3 the speed (1 to 30), byte 4 the width - 1 (1 to 256), the rest
// RGBA pixels (rows of that width; a partial last row is dropped). The palette must hold at most
// the colour count, every index lie in it, exactly the pixels below the threshold take the
// transparent index, pictures whose colours fit be kept exactly, without dithering every pixel
// take a nearest opaque entry, and with dithering every pixel lie within the dithering's move
// of that distance.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/quantiser/quantize.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::quantize {

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  FuzzInput in(bytes);
  quantiser::QuantizeSettings s;
  s.colours = 2 + in.byte() % 255;
  s.dither = static_cast<quantiser::Dither>(in.byte() % 3);
  const uint8_t threshold = in.byte();
  s.alphaThreshold = threshold == 0 ? 1 : threshold;
  s.speed = 1 + in.byte() % 30;
  const uint32_t width = 1 + in.byte();
  const std::span<const uint8_t> rest = in.rest();
  const uint32_t height = static_cast<uint32_t>(rest.size() / 4 / width);
  const std::span<const uint8_t> rgba = rest.first(size_t{width} * height * 4);
  const size_t count = size_t{width} * height;

  Result<quantiser::Quantized> r = quantiser::quantize(rgba, width, height, s);
  if (!v.expect(r.ok(), "quantize refused valid settings")) return v.text();
  const quantiser::Quantized& q = r.value();
  const size_t entries = q.palette.size() / 3;
  v.expect(q.palette.size() % 3 == 0 && entries <= s.colours, "palette larger than the colour count");
  v.expect(q.indices.size() == count, "index count differs from the pixel count");
  std::set<uint32_t> opaque;
  bool anyTransparent = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = rgba.data() + 4 * i;
    if (p[3] < s.alphaThreshold)
      anyTransparent = true;
    else
      opaque.insert(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16);
  }
  v.expect(q.transparent.has_value() == anyTransparent, "a transparent index without transparent pixels, or none with");
  const bool fits = opaque.size() <= s.colours - (anyTransparent ? 1 : 0);
  for (size_t i = 0; i < count && !v.failed(); ++i) {
    const uint8_t* p = rgba.data() + 4 * i;
    const uint8_t k = q.indices[i];
    if (!v.expect(k < entries, "an index beyond the palette")) break;
    const bool isTransparent = p[3] < s.alphaThreshold;
    if (!v.expect(isTransparent == (q.transparent && k == *q.transparent), "transparency differs from the threshold"))
      break;
    if (isTransparent) continue;
    const uint8_t* c = q.palette.data() + 3 * size_t{k};
    auto dist = [&](const uint8_t* e) {
      int d = 0;
      for (int ch = 0; ch < 3; ++ch) d += (int(e[ch]) - p[ch]) * (int(e[ch]) - p[ch]);
      return d;
    };
    if (fits) {
      v.expect(dist(c) == 0, "colours that fit the palette were not kept exactly");
    } else {
      int best = dist(c);
      for (size_t e = 0; e < entries; ++e) {
        if (q.transparent && e == *q.transparent) continue;
        best = std::min(best, dist(q.palette.data() + 3 * e));
      }
      if (s.dither == quantiser::Dither::None) {
        v.expect(dist(c) == best, "without dithering a pixel did not take a nearest entry");
      } else {
        // A dithered pixel takes the entry nearest to its colour moved by at most
        // quantiser::kMaxDitherOffset per channel, so it lies at most twice that move farther
        // than the nearest entry.
        const double move = 2.0 * std::sqrt(3.0) * quantiser::kMaxDitherOffset;
        v.expect(std::sqrt(double(dist(c))) <= std::sqrt(double(best)) + move + 1e-9,
                 "a dithered pixel is farther from its colour than the dithering allows");
      }
    }
  }
  return v.text();
}

}  // namespace gifsmith::fuzz::quantize
