// Generated pictures for the quantiser's tests and benchmarks: deterministic, no files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifsmith::testing {

// A small linear congruential generator: the same numbers on every platform.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  uint8_t byte() { return static_cast<uint8_t>(next()); }
  // Uniform in 0 .. bound - 1 (bound >= 1).
  uint32_t below(uint32_t bound) { return next() % bound; }

 private:
  uint32_t state_;
};

// A photograph-like RGBA picture: smooth colour fields (low-frequency waves per channel),
// a few soft-edged discs, and per-pixel grain of a few levels. It has tens of thousands of
// distinct colours at 512 x 512, like a real photograph, and all alpha values 255.
inline std::vector<uint8_t> photoLike(size_t width, size_t height, uint32_t seed = 1) {
  Lcg rng(seed);
  struct Wave {
    double fx, fy, phase, amplitude;
  };
  Wave waves[3][3];
  for (auto& channel : waves) {
    for (auto& w : channel) {
      w = {(rng.below(1000) + 200) / 1000.0 * 6.0,
           (rng.below(1000) + 200) / 1000.0 * 6.0,
           rng.below(6283) / 1000.0,
           30.0 + rng.below(40)};
    }
  }
  struct Disc {
    double cx, cy, radius;
    double colour[3];
  };
  Disc discs[6];
  for (auto& d : discs) {
    d = {rng.below(1000) / 1000.0,
         rng.below(1000) / 1000.0,
         0.05 + rng.below(150) / 1000.0,
         {double(rng.below(256)), double(rng.below(256)), double(rng.below(256))}};
  }
  std::vector<uint8_t> rgba(4 * width * height);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const double u = width > 1 ? double(x) / double(width - 1) : 0.0;
      const double v = height > 1 ? double(y) / double(height - 1) : 0.0;
      double c[3];
      for (int k = 0; k < 3; ++k) {
        c[k] = 128.0;
        for (const Wave& w : waves[k]) c[k] += w.amplitude * std::sin(w.fx * u + w.fy * v + w.phase);
      }
      for (const Disc& d : discs) {
        const double dist = std::hypot(u - d.cx, v - d.cy);
        const double t = std::clamp((d.radius - dist) / 0.02, 0.0, 1.0) * 0.8;
        for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - t) + d.colour[k] * t;
      }
      uint8_t* p = rgba.data() + 4 * (y * width + x);
      for (int k = 0; k < 3; ++k) {
        const double grain = double(rng.below(7)) - 3.0;
        p[k] = static_cast<uint8_t>(std::clamp(std::lround(c[k] + grain), 0l, 255l));
      }
      p[3] = 255;
    }
  }
  return rgba;
}

// Peak signal-to-noise ratio over red, green and blue between an RGBA picture and its
// indexed form with an RGBA colour map.
inline double psnr(const std::vector<uint8_t>& rgba, const uint8_t* indices, const uint8_t* map) {
  double squared = 0;
  const size_t count = rgba.size() / 4;
  for (size_t i = 0; i < count; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const double d = double(rgba[4 * i + c]) - double(map[4 * size_t{indices[i]} + c]);
      squared += d * d;
    }
  }
  const double mse = squared / (3.0 * double(count));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace gifsmith::testing
