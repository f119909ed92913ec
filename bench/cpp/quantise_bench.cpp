// Colour reduction figures: NeuQuant learning and mapping on a generated photograph-like
// frame, quality and time on the three reference photographs, and the exact-palette path.
//
// The photographs are decoded by ImageMagick (`convert FILE rgba:-`); without it those
// benchmarks report an error and the others still run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/codec/rgba_to_indexed.h"
#include "core/quantiser/neuquant.h"
#include "../../test/cpp/synthetic_images.h"

namespace {

using gifsmith::quantiser::NeuQuant;
namespace testing = gifsmith::testing;

constexpr size_t kSide = 512;
// Counts pixels, not bytes: 512 * 512 = 262144. The frames hold four bytes per pixel, so a frame
// buffer is 1048576 bytes while an index buffer is 262144.
constexpr size_t kPixels = kSide * kSide;

const std::vector<uint8_t>& photoFrame() {
  // Built on the first call and then shared. The benchmarks fetch it before their loops, so
  // generating the frame is not measured.
  static const std::vector<uint8_t> frame = testing::photoLike(kSide, kSide);
  return frame;
}

// Nanoseconds per pixel from the benchmark's own wall time per iteration, shown as a plain
// number (a rate counter would print it with a misleading unit).
class PixelClock {
 public:
  explicit PixelClock(size_t pixels) : pixels_(pixels) {}
  void start() { begin_ = std::chrono::steady_clock::now(); }
  // Adds the time since the latest start(), so each stop() needs its own start() before it. Work
  // placed after stop() in a loop body stays out of the figure.
  void stop() {
    total_ += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin_).count();
    ++runs_;
  }
  void report(benchmark::State& state, const char* name = "ns_per_px") const {
    // Averages over both runs and pixels: 52428800 ns over 2 runs of 262144 pixels gives 100 ns
    // per pixel. With no completed run the counter is left out, which avoids dividing by zero.
    if (runs_ > 0) state.counters[name] = total_ / (double(runs_) * double(pixels_));
  }

 private:
  size_t pixels_;
  std::chrono::steady_clock::time_point begin_;
  double total_ = 0;
  size_t runs_ = 0;
};

void BM_NeuQuantTrain(benchmark::State& state) {
  const auto& px = photoFrame();
  const int sample = static_cast<int>(state.range(0));
  PixelClock clock(kPixels);
  for (auto _ : state) {
    clock.start();
    // Construction is the work being measured, so the object is made anew in each iteration. It is
    // destroyed at the end of the loop body, after clock.stop(), so its destruction counts in the
    // library's time but not in ns_per_px.
    NeuQuant q(px.data(), kPixels, sample, 256);
    benchmark::DoNotOptimize(q.colourMap());
    clock.stop();
  }
  clock.report(state);
}
BENCHMARK(BM_NeuQuantTrain)->ArgName("sample")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NeuQuantMapPixels(benchmark::State& state) {
  const auto& px = photoFrame();
  // Built once, outside the loop, so that only the mapping is timed. The sample argument therefore
  // changes the network being searched, not the amount of training inside the measurement.
  const NeuQuant q(px.data(), kPixels, static_cast<int>(state.range(0)), 256);
  std::vector<uint8_t> indices(kPixels);
  PixelClock clock(kPixels);
  for (auto _ : state) {
    clock.start();
    q.mapPixels(px.data(), kPixels, indices.data());
    benchmark::DoNotOptimize(indices.data());
    clock.stop();
  }
  clock.report(state);
}
BENCHMARK(BM_NeuQuantMapPixels)->ArgName("sample")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

// The one-entry-at-a-time walk for every pixel: what mapPixels is measured against.
void BM_NeuQuantIndexOfEachPixel(benchmark::State& state) {
  const auto& px = photoFrame();
  // The sample is fixed at 10, so the row to compare this with is the sample 10 row of
  // BM_NeuQuantMapPixels.
  const NeuQuant q(px.data(), kPixels, 10, 256);
  std::vector<uint8_t> indices(kPixels);
  PixelClock clock(kPixels);
  for (auto _ : state) {
    clock.start();
    for (size_t i = 0; i < kPixels; ++i) {
      const uint8_t* p = &px[4 * i];
      indices[i] = static_cast<uint8_t>(q.indexOf(p[0], p[1], p[2], p[3]));
    }
    benchmark::DoNotOptimize(indices.data());
    clock.stop();
  }
  clock.report(state);
}
BENCHMARK(BM_NeuQuantIndexOfEachPixel)->Unit(benchmark::kMillisecond);

void BM_NeuQuantTrainAndMap(benchmark::State& state) {
  const auto& px = photoFrame();
  const int sample = static_cast<int>(state.range(0));
  std::vector<uint8_t> indices(kPixels);
  double quality = 0;
  PixelClock clock(kPixels);
  for (auto _ : state) {
    clock.start();
    NeuQuant q(px.data(), kPixels, sample, 256);
    q.mapPixels(px.data(), kPixels, indices.data());
    benchmark::DoNotOptimize(indices.data());
    clock.stop();
    // The quality check visits the whole frame and must not count as conversion time. Our clock
    // has already stopped; pausing keeps the check out of the library's own figure too. The
    // counter ends up with the value from the last iteration.
    state.PauseTiming();
    quality = testing::psnr(px, indices.data(), q.colourMap());
    state.ResumeTiming();
  }
  state.counters["PSNR_dB"] = quality;
  clock.report(state);
}
BENCHMARK(BM_NeuQuantTrainAndMap)->ArgName("sample")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

// Where the photographs are: $GIFSMITH_IMAGES_DIR, else shared/images beside the checkout or
// one level further up (a git worktree lives one directory deeper).
std::string imagesDirectory() {
  // The environment variable wins outright: its directory is returned without the README.md probe
  // used for the candidates below.
  if (const char* dir = std::getenv("GIFSMITH_IMAGES_DIR")) return dir;
  const std::string source = GIFSMITH_SOURCE_DIR;
  for (const char* relative : {"/../shared/images", "/../../shared/images"}) {
    const std::string dir = source + relative;
    if (FILE* f = std::fopen((dir + "/README.md").c_str(), "r")) {
      std::fclose(f);
      return dir;
    }
  }
  // Neither candidate has a README.md, so the first is returned anyway. Decoding then fails in
  // photograph(), whose error message names the path that was tried.
  return source + "/../shared/images";
}

// The reference photographs, decoded once.
const std::vector<uint8_t>* photograph(const std::string& name, std::string& error) {
  // Callers keep pointers to the cached vectors. That is sound because inserting into a std::map
  // does not move its existing elements. Failures are not stored, so a later call tries the
  // decoding again.
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto found = cache.find(name);
  if (found != cache.end()) return &found->second;
  const std::string path = imagesDirectory() + "/" + name + ".png";
  // Asks for headerless 8-bit RGBA, which is why the pixel count can be taken as bytes / 4. The
  // tool's own messages are discarded, so failure is recognised from the exit status and the size
  // of the output.
  const std::string command = "convert '" + path + "' -depth 8 rgba:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    error = "cannot run ImageMagick convert";
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  // pclose() comes first in the condition so that the pipe is closed and the child waited for
  // whatever the other tests say. A size that is not a multiple of 4 means a partial pixel.
  if (pclose(pipe) != 0 || bytes.empty() || bytes.size() % 4 != 0) {
    error = "could not decode " + path + " with ImageMagick convert";
    return nullptr;
  }
  return &cache.emplace(name, std::move(bytes)).first->second;
}

// Shared body of the three photograph benchmarks. The picture is fetched before the loop, so
// running the external decoder is not timed, and a missing picture skips only this benchmark.
void photographBenchmark(benchmark::State& state, const char* name) {
  std::string error;
  const std::vector<uint8_t>* px = photograph(name, error);
  if (px == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  const size_t n = px->size() / 4;
  const int sample = static_cast<int>(state.range(0));
  std::vector<uint8_t> indices(n);
  double quality = 0;
  PixelClock clock(n);
  for (auto _ : state) {
    clock.start();
    NeuQuant q(px->data(), n, sample, 256);
    q.mapPixels(px->data(), n, indices.data());
    benchmark::DoNotOptimize(indices.data());
    clock.stop();
    state.PauseTiming();
    quality = testing::psnr(*px, indices.data(), q.colourMap());
    state.ResumeTiming();
  }
  state.counters["PSNR_dB"] = quality;
  clock.report(state);
}
// BENCHMARK registers a function by name that takes just the state, so each photograph gets a
// small wrapper that supplies its file name.
void BM_PhotoAstronaut(benchmark::State& state) { photographBenchmark(state, "astronaut"); }
void BM_PhotoCoffee(benchmark::State& state) { photographBenchmark(state, "coffee"); }
void BM_PhotoChelsea(benchmark::State& state) { photographBenchmark(state, "chelsea"); }
BENCHMARK(BM_PhotoAstronaut)->ArgName("sample")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoCoffee)->ArgName("sample")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoChelsea)->ArgName("sample")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

// Exact-palette frames of 512 x 512: `colours` distinct colours, either every pixel drawn at
// random (no two neighbours alike: the worst case for the hash) or in runs of 16 pixels.
std::vector<uint8_t> exactFrame(uint32_t colours, bool runs) {
  // Seeding with the colour count makes the frame the same on every run.
  testing::Lcg rng(colours);
  std::vector<uint8_t> palette(4 * colours);
  for (uint32_t i = 0; i < colours; ++i) {
    // Red carries the entry number, which keeps up to 256 entries distinct whatever green and blue
    // turn out to be. Every eighth entry is transparent: 32 of 256, 2 of 16, 1 of 2.
    palette[4 * i] = static_cast<uint8_t>(i);
    palette[4 * i + 1] = rng.byte();
    palette[4 * i + 2] = rng.byte();
    palette[4 * i + 3] = i % 8 == 0 ? 0 : 255;
  }
  std::vector<uint8_t> px(4 * kPixels);
  uint32_t c = 0;
  for (size_t i = 0; i < kPixels; ++i) {
    // Without runs, the first pixels walk through the palette in order, so every colour occurs at
    // least once, and later pixels are drawn at random. With runs, a colour is chosen only at
    // multiples of 16: for 256 colours, pixels 0, 16, ... 240 take entries of those numbers, and
    // from pixel 256 on each run draws its own.
    if (!runs || i % 16 == 0) c = i < colours ? static_cast<uint32_t>(i) : rng.below(colours);
    for (size_t k = 0; k < 4; ++k) px[4 * i + k] = palette[4 * c + k];
  }
  return px;
}

void mpxPerSecond(benchmark::State& state, size_t pixels) {
  // The value is the total over all iterations, which kIsRate then divides by the measured time.
  // One frame is 0.262144 Mpx, so 1000 iterations in 0.5 s show as about 524 Mpx/s.
  state.counters["Mpx_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ExactPalette(benchmark::State& state) {
  const auto px = exactFrame(static_cast<uint32_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto r = gifsmith::codec::rgbaToIndexed(kSide, kSide, px, 10);
    benchmark::DoNotOptimize(r.value().indices.data());
  }
  mpxPerSecond(state, kPixels);
}
// The first number is passed as the palette size and the second as the runs flag, so {256, 0} is
// the full palette with random pixels and {2, 1} two colours in runs.
BENCHMARK(BM_ExactPalette)
    ->ArgNames({"colours", "runs"})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({16, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

// The whole conversion of a photograph-like frame: the count stops early, then NeuQuant.
void BM_QuantisedConversion(benchmark::State& state) {
  const auto& px = photoFrame();
  PixelClock clock(kPixels);
  for (auto _ : state) {
    clock.start();
    auto r = gifsmith::codec::rgbaToIndexed(kSide, kSide, px, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(r.value().indices.data());
    clock.stop();
  }
  clock.report(state);
}
BENCHMARK(BM_QuantisedConversion)->ArgName("speed")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The BENCHMARK lines above register themselves during static initialisation, so a new benchmark
// needs no change here.
BENCHMARK_MAIN();
