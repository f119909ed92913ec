// LZW image data compression: this codec's encoder against giflib's EGifPutLine on the same
// deterministic index images. Two kinds of input:
//   photo: 20 frames of 512x512, a smooth multi-octave noise field over 256 levels with dither,
//          which is what a quantised, dithered photograph looks like to the compressor;
//   flat:  20 frames of 512x512 graphics in 16 colours, filled rectangles and rows of
//          glyph-like marks on a background, with long runs.
// After the runs, the figures are printed side by side with ours / giflib as a ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/codec/lzw_encoder.h"

#ifdef GIFSMITH_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

constexpr int kSide = 512;
constexpr int kFrames = 20;
constexpr size_t kPixels = size_t{kSide} * kSide;

using Frames = std::vector<std::vector<uint8_t>>;

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 32);
  }
  double unit() { return (next() >> 8) * (1.0 / 16777216.0); }
};

// Value noise: random values on a lattice of the given period, smoothly interpolated.
class ValueNoise {
 public:
  ValueNoise(int period, uint64_t seed) : period_(period), cells_(kSide / period + 2) {
    Rng r(seed);
    lattice_.resize(size_t(cells_) * cells_);
    for (double& v : lattice_) v = r.unit();
  }
  double at(int x, int y) const {
    const int cx = x / period_, cy = y / period_;
    const double fx = smooth((x % period_) / double(period_));
    const double fy = smooth((y % period_) / double(period_));
    auto l = [&](int i, int j) { return lattice_[size_t(j) * cells_ + i]; };
    const double top = l(cx, cy) + (l(cx + 1, cy) - l(cx, cy)) * fx;
    const double bottom = l(cx, cy + 1) + (l(cx + 1, cy + 1) - l(cx, cy + 1)) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  static double smooth(double t) { return t * t * (3 - 2 * t); }
  int period_, cells_;
  std::vector<double> lattice_;
};

Frames photoFrames() {
  Frames frames;
  for (int f = 0; f < kFrames; ++f) {
    const ValueNoise o1(128, 10 + f), o2(32, 50 + f), o3(8, 90 + f);
    Rng dither(1000 + f);
    std::vector<uint8_t> px(kPixels);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        double v = 0.6 * o1.at(x, y) + 0.3 * o2.at(x, y) + 0.1 * o3.at(x, y);
        v = (v - 0.2) / 0.6 * 255.0 + (dither.unit() - 0.5) * 4.0;  // about +-2 levels
        px[size_t(y) * kSide + x] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
      }
    frames.push_back(std::move(px));
  }
  return frames;
}

Frames flatFrames() {
  Frames frames;
  for (int f = 0; f < kFrames; ++f) {
    Rng r(7000 + f);
    std::vector<uint8_t> px(kPixels, static_cast<uint8_t>(f % 3));
    auto fill = [&](int x0, int y0, int w, int h, uint8_t c) {
      for (int y = y0; y < y0 + h && y < kSide; ++y)
        for (int x = x0; x < x0 + w && x < kSide; ++x) px[size_t(y) * kSide + x] = c;
    };
    for (int i = 0; i < 24; ++i)
      fill(r.next() % kSide,
           r.next() % kSide,
           8 + r.next() % 160,
           8 + r.next() % 120,
           static_cast<uint8_t>(r.next() % 16));
    // Rows of 5x7 glyph-like marks, as text on a panel.
    for (int row = 0; row < 12; ++row) {
      const int y0 = 300 + row * 10 - f;
      const uint8_t ink = static_cast<uint8_t>(3 + (row + f) % 13);
      for (int col = 0; col < 70; ++col) {
        const uint32_t glyph = r.next();
        if ((glyph & 7) == 0) continue;  // a space
        for (int gy = 0; gy < 7; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if ((glyph >> ((gy * 5 + gx) % 31)) & 1) fill(8 + col * 7 + gx, y0 + gy, 1, 1, ink);
      }
    }
    frames.push_back(std::move(px));
  }
  return frames;
}

const Frames& framesOf(int kind) {
  static const Frames photo = photoFrames();
  static const Frames flat = flatFrames();
  return kind == 0 ? photo : flat;
}

void setCounters(benchmark::State& state, size_t compressedBytes) {
  const double pixels = double(kPixels) * kFrames;
  state.SetItemsProcessed(int64_t(double(state.iterations()) * pixels));
  // Shown as "<n>/s" and "<n>s" with SI prefixes: megapixels per second, time per pixel.
  state.counters["Mpx"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["per_px"] =
      benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes/frame"] = double(compressedBytes) / kFrames;
}

void BM_Gifsmith(benchmark::State& state, int kind) {
  const Frames& frames = framesOf(kind);
  gifsmith::codec::LzwEncoder encoder;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    for (const auto& f : frames) encoder.appendImageData(f.data(), f.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, out.size());
}

#ifdef GIFSMITH_HAVE_GIFLIB
int appendToVector(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

void BM_Giflib(benchmark::State& state, int kind) {
  Frames frames = framesOf(kind);  // EGifPutLine masks the pixels in place, so use a copy
  const int colours = kind == 0 ? 256 : 16;
  std::vector<GifColorType> palette(colours);
  for (int i = 0; i < colours; ++i) palette[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
  std::vector<uint8_t> out;
  out.reserve(kPixels * kFrames * 2);
  size_t imageBytes = 0;
  for (auto _ : state) {
    out.clear();
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendToVector, &error);
    ColorMapObject* map = GifMakeMapObject(colours, palette.data());
    EGifPutScreenDesc(gif, kSide, kSide, GifBitSize(colours), 0, map);
    const size_t headerBytes = out.size();
    for (auto& f : frames) {
      EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr);
      EGifPutLine(gif, f.data(), int(f.size()));
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    // Image data only: everything after the screen, less the descriptors and the trailer.
    imageBytes = out.size() - headerBytes - kFrames * 10 - 1;
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, imageBytes);
}
#endif

// Console output as usual, plus a side-by-side summary once everything has run. With
// --benchmark_repetitions the summary uses the medians.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const double seconds = run.GetAdjustedRealTime() / 1e3;  // unit is milliseconds
      mpxPerSecond_[run.run_name.function_name] = double(kPixels) * kFrames / 1e6 / seconds;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-6s %14s %14s %12s %12s %8s\n",
                "input",
                "ours Mpx/s",
                "giflib Mpx/s",
                "ours ns/px",
                "giflib ns/px",
                "ratio");
    for (const char* input : {"photo", "flat"}) {
      const auto ours = mpxPerSecond_.find(std::string("lzw/") + input + "/gifsmith");
      const auto theirs = mpxPerSecond_.find(std::string("lzw/") + input + "/giflib");
      if (ours == mpxPerSecond_.end()) continue;
      if (theirs == mpxPerSecond_.end()) {
        std::printf("%-6s %14.1f %14s %12.2f %12s %8s\n", input, ours->second, "-", 1e3 / ours->second, "-", "-");
      } else {
        std::printf("%-6s %14.1f %14.1f %12.2f %12.2f %7.2fx\n",
                    input,
                    ours->second,
                    theirs->second,
                    1e3 / ours->second,
                    1e3 / theirs->second,
                    ours->second / theirs->second);
      }
    }
  }

 private:
  std::map<std::string, double> mpxPerSecond_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int kind : {0, 1}) {
    const std::string input = kind == 0 ? "photo" : "flat";
    benchmark::RegisterBenchmark(("lzw/" + input + "/gifsmith").c_str(), BM_Gifsmith, kind)
        ->Unit(benchmark::kMillisecond);
#ifdef GIFSMITH_HAVE_GIFLIB
    benchmark::RegisterBenchmark(("lzw/" + input + "/giflib").c_str(), BM_Giflib, kind)->Unit(benchmark::kMillisecond);
#endif
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
