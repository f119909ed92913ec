#include "core/quantiser/network.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/quantiser/lanes.h"

namespace gifsmith::quantiser {
namespace {

// Fixed-point scales and schedule of the published integer form.
constexpr int kNetBiasShift = 4;             // colour values are held x16 while learning
constexpr int kBiasToColourShift = 12;       // bias (x65536) to the x16 colour scale
constexpr int kBetaShift = 10;               // win frequency decays by 1/1024 per sample
constexpr int32_t kBeta = 64;                // 65536 >> 10: frequency credit of a win
constexpr int32_t kBetaGamma = 65536;        // bias debit of a win
constexpr int kRadiusBiasShift = 6;          // radius is held x64
constexpr int32_t kRadiusDecay = 30;         // radius -= radius / 30 per cycle
constexpr int32_t kInitialRate = 1024;       // learning rate 1.0, held x1024
constexpr int kRadBiasShift = 8;             // neighbourhood weights are held x256
constexpr int32_t kWeightDivisor = 1 << 18;  // rate scale x neighbourhood scale
constexpr int kCycles = 100;

// Pictures smaller than the largest sampling prime are learnt from every pixel, in order:
// a sparse sample of a small picture leaves most neurons untrained.
constexpr size_t kMinSampledPixels = 503;
constexpr uint32_t kSamplingPrimes[] = {499, 491, 487};
constexpr uint32_t kFallbackPrime = 503;

// Neurons are processed in blocks of this many lanes; the arrays are padded to a multiple.
constexpr size_t kLanes = lanes::kWidth;
// Channel value of a padding neuron: far from every colour, so it never wins.
constexpr int32_t kFarAway = 1 << 22;

// The mutable state of one training run, structure-of-arrays so that the per-sample scans
// run over contiguous lanes.
struct State {
  size_t neurons = 0;
  size_t padded = 0;
  std::array<std::vector<int32_t>, 4> w;  // neuron values, x16
  std::vector<int32_t> freq;              // win frequency, x65536
  std::vector<int32_t> bias;              // conscience bias, x65536
  // Update weights for the neurons within radius - 1 of the winner, 2 x radius - 1 of them;
  // the centre weight (rate x 256) moves the winner itself with the full rate.
  std::vector<int32_t> weights;
  int32_t radius = 1;
};

// Finds the neuron to move for sample x, and applies the conscience bookkeeping: every
// neuron's frequency decays and its bias grows by the decay; the plainly closest neuron is
// credited a win. Returns the neuron with the smallest biased distance. Ties go to the
// lower index in both minimums.
GIFSMITH_INLINE size_t contest(State& s, const int32_t x[4]) {
  int32_t* const r = s.w[0].data();
  int32_t* const g = s.w[1].data();
  int32_t* const b = s.w[2].data();
  int32_t* const a = s.w[3].data();
  int32_t* const freq = s.freq.data();
  int32_t* const bias = s.bias.data();
  size_t bestPos = 0, bestBiasPos = 0;
#if defined(GIFSMITH_QUANTISER_LANES)
  // Each lane keeps the first minimum of its own neurons (strict <, increasing index); the
  // reduction below then takes the smallest value and, among equals, the smallest index.
  using lanes::I32x8;
  const I32x8 xr = lanes::splat(x[0]), xg = lanes::splat(x[1]), xb = lanes::splat(x[2]), xa = lanes::splat(x[3]);
  I32x8 index = lanes::iota();
  I32x8 bestD = lanes::splat(std::numeric_limits<int32_t>::max());
  I32x8 bestBiasD = bestD;
  I32x8 bestI = I32x8{}, bestBiasI = I32x8{};
  for (size_t n = 0; n < s.padded; n += kLanes) {
    const I32x8 d = lanes::abs(lanes::load(r + n) - xr) + lanes::abs(lanes::load(g + n) - xg) +
                    lanes::abs(lanes::load(b + n) - xb) + lanes::abs(lanes::load(a + n) - xa);
    const I32x8 closer = d < bestD;
    bestD = lanes::select(closer, d, bestD);
    bestI = lanes::select(closer, index, bestI);
    const I32x8 oldBias = lanes::load(bias + n);
    const I32x8 bd = d - (oldBias >> kBiasToColourShift);
    const I32x8 biasCloser = bd < bestBiasD;
    bestBiasD = lanes::select(biasCloser, bd, bestBiasD);
    bestBiasI = lanes::select(biasCloser, index, bestBiasI);
    const I32x8 f = lanes::load(freq + n);
    const I32x8 decay = f >> kBetaShift;
    lanes::store(freq + n, f - decay);
    lanes::store(bias + n, oldBias + (decay << kBetaShift));
    index += static_cast<int32_t>(kLanes);
  }
  int32_t minD = bestD[0], minBiasD = bestBiasD[0];
  bestPos = static_cast<size_t>(bestI[0]);
  bestBiasPos = static_cast<size_t>(bestBiasI[0]);
  for (size_t l = 1; l < kLanes; ++l) {
    const size_t i = static_cast<size_t>(bestI[l]);
    if (bestD[l] < minD || (bestD[l] == minD && i < bestPos)) minD = bestD[l], bestPos = i;
    const size_t bi = static_cast<size_t>(bestBiasI[l]);
    if (bestBiasD[l] < minBiasD || (bestBiasD[l] == minBiasD && bi < bestBiasPos)) {
      minBiasD = bestBiasD[l], bestBiasPos = bi;
    }
  }
#else
  int32_t bestD = std::numeric_limits<int32_t>::max();
  int32_t bestBiasD = bestD;
  for (size_t n = 0; n < s.padded; ++n) {
    int32_t d = std::abs(r[n] - x[0]) + std::abs(g[n] - x[1]) + std::abs(b[n] - x[2]) + std::abs(a[n] - x[3]);
    if (d < bestD) bestD = d, bestPos = n;
    int32_t bd = d - (bias[n] >> kBiasToColourShift);
    if (bd < bestBiasD) bestBiasD = bd, bestBiasPos = n;
    int32_t decay = freq[n] >> kBetaShift;
    freq[n] -= decay;
    bias[n] += decay << kBetaShift;
  }
#endif
  freq[bestPos] += kBeta;
  bias[bestPos] -= kBetaGamma;
  return bestBiasPos;
}

// Pulls neuron j and its neighbours within radius-1 towards x. The winner's weight is
// rate x 256, so (weight x diff) / 2^18 equals the plain (rate x diff) / 1024. C++ division
// truncates toward zero, which the published integer form relies on.
GIFSMITH_INLINE void move(State& s, size_t j, const int32_t x[4]) {
  const size_t reach = static_cast<size_t>(s.radius) - 1;
  const size_t lo = j > reach ? j - reach : 0;
  const size_t hi = std::min(j + reach, s.neurons - 1);
  const int32_t* weight = s.weights.data() + (lo + reach - j);
  const size_t span = hi - lo + 1;
  for (size_t c = 0; c < 4; ++c) {
    int32_t* w = s.w[c].data() + lo;
    const int32_t xc = x[c];
    for (size_t k = 0; k < span; ++k) w[k] -= (weight[k] * (w[k] - xc)) / kWeightDivisor;
  }
}

// Neighbourhood weights for the current rate and radius: rate x (1 - k^2/rad^2) x 256 for
// |k| < rad, the inner division first. A radius of 0 or 1 leaves only the winner.
void setWeights(State& s, int32_t rate, int32_t rad) {
  if (rad <= 1) rad = 0;
  s.radius = std::max<int32_t>(rad, 1);
  s.weights.assign(2 * static_cast<size_t>(s.radius) - 1, 0);
  const int64_t rad2 = static_cast<int64_t>(rad) * rad;
  for (int32_t k = 0; k < s.radius; ++k) {
    int32_t w = rate << kRadBiasShift;
    if (rad > 0) {
      w = rate * static_cast<int32_t>(((rad2 - static_cast<int64_t>(k) * k) << kRadBiasShift) / rad2);
    }
    s.weights[static_cast<size_t>(s.radius - 1 + k)] = w;
    s.weights[static_cast<size_t>(s.radius - 1 - k)] = w;
  }
}

// The learning loop. Kept in one inlined body so that it can be compiled once for the
// baseline instruction set and once for AVX2.
GIFSMITH_INLINE void learnLoop(State& s, const uint8_t* rgba, size_t pixelCount, int sampleFactor) {
  size_t step;
  if (pixelCount < kMinSampledPixels) {
    sampleFactor = 1;
    step = 1;
  } else {
    step = kFallbackPrime;
    for (uint32_t prime : kSamplingPrimes) {
      if (pixelCount % prime != 0) {
        step = prime;
        break;
      }
    }
  }
  const int32_t rateDecay = 30 + (sampleFactor - 1) / 3;
  const size_t samples = pixelCount / static_cast<size_t>(sampleFactor);
  const size_t delta = std::max<size_t>(1, samples / kCycles);

  int32_t rate = kInitialRate;
  int32_t radius = static_cast<int32_t>(s.neurons >> 3) << kRadiusBiasShift;
  setWeights(s, rate, radius >> kRadiusBiasShift);

  size_t pos = 0;
  for (size_t i = 1; i <= samples; ++i) {
    const uint8_t* p = rgba + 4 * pos;
    const int32_t x[4] = {p[0] << kNetBiasShift, p[1] << kNetBiasShift, p[2] << kNetBiasShift, p[3] << kNetBiasShift};
    move(s, contest(s, x), x);
    pos += step;
    if (pos >= pixelCount) pos -= pixelCount;
    if (i % delta == 0) {
      rate -= rate / rateDecay;
      radius -= radius / kRadiusDecay;
      setWeights(s, rate, radius >> kRadiusBiasShift);
    }
  }
}

void learnBaseline(State& s, const uint8_t* rgba, size_t pixelCount, int sampleFactor) {
  learnLoop(s, rgba, pixelCount, sampleFactor);
}

#if defined(GIFSMITH_QUANTISER_AVX2)
__attribute__((target("avx2"))) void learnAvx2(State& s, const uint8_t* rgba, size_t pixelCount, int sampleFactor) {
  learnLoop(s, rgba, pixelCount, sampleFactor);
}
#endif

}  // namespace

TrainedNetwork trainNetwork(const uint8_t* rgba, size_t pixelCount, int sampleFactor, uint32_t neurons) {
  State s;
  s.neurons = neurons;
  s.padded = (s.neurons + kLanes - 1) / kLanes * kLanes;
  for (auto& channel : s.w) channel.assign(s.padded, kFarAway);
  s.freq.assign(s.padded, 0);
  s.bias.assign(s.padded, 0);
  // Start as a ramp from transparent black to opaque white, each neuron equally likely.
  for (size_t i = 0; i < s.neurons; ++i) {
    const int32_t v = static_cast<int32_t>((static_cast<uint64_t>(i) << 12) / s.neurons);
    for (auto& channel : s.w) channel[i] = v;
    s.freq[i] = static_cast<int32_t>(65536 / s.neurons);
  }
  if (pixelCount > 0 && sampleFactor >= 1) {
#if defined(GIFSMITH_QUANTISER_AVX2)
    if (__builtin_cpu_supports("avx2")) {
      learnAvx2(s, rgba, pixelCount, sampleFactor);
    } else {
      learnBaseline(s, rgba, pixelCount, sampleFactor);
    }
#else
    learnBaseline(s, rgba, pixelCount, sampleFactor);
#endif
  }
  TrainedNetwork out;
  for (size_t c = 0; c < 4; ++c) {
    out.channels[c].assign(s.w[c].begin(), s.w[c].begin() + static_cast<std::ptrdiff_t>(s.neurons));
  }
  return out;
}

}  // namespace gifsmith::quantiser
