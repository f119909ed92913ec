/* gifsmith's own decoder without JavaScript, for `npm run bench`: the figure that
 * readNextFrameInto is measured against.
 *
 *   gifsmith_decode bench IN.gif indices|rgba MIN_REPS MAX_REPS BUDGET_MS
 *   gifsmith_decode serve IN.gif indices|rgba
 *
 * Decodes the whole GIF from memory with the core library's reader, every frame into one
 * reused buffer, as a player or a thumbnailer would. Only the decoding is timed; prints one
 * JSON line in the giflib helper's form, with the same checksum (the middle pixel's first byte
 * of every frame, summed over every decode, the cold one included), which the harness
 * compares with giflib's.
 *
 * `serve` times one decode per "run" line read from standard input and answers each with its
 * time in ms, after a first line "ready" once the cold decode is done; at any other line, or
 * at the end of the input, it prints the JSON line and exits. The harness uses it to time this
 * decoder in turn with the JavaScript row it is compared with, pass for pass, so that both see
 * the same state of the machine. */
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

extern "C" {
#include "common.h"
}

#include "core/codec/gif_reader.h"

namespace {

using gifsmith::codec::ColorOutput;
using gifsmith::codec::DecodeSettings;
using gifsmith::codec::GifReader;

class ReusedSpace final : public gifsmith::codec::PixelSpace {
 public:
  uint8_t* room(size_t bytes) override {
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
  }
  std::vector<uint8_t> buffer;
};

struct Decoded {
  unsigned sum = 0;
  int frames = 0;
  double pixels = 0;
};

Decoded decode(const uint8_t* data, size_t len, bool rgba, ReusedSpace& space) {
  DecodeSettings settings;
  settings.colorOutput = rgba ? ColorOutput::Rgba : ColorOutput::IndexedPixels;
  settings.memoryLimit = 0;
  auto reader = gifsmith::codec::readerOrNull(GifReader::openBorrowed(std::span<const uint8_t>(data, len), settings));
  if (!reader) die("cannot open the GIF");
  Decoded out;
  for (;;) {
    gifsmith::codec::FrameRead read = reader->readNextFrame(space);
    if (!read.ok()) die("decoding failed");
    if (!read.value()) break;
    const size_t n = size_t(read.value()->width) * read.value()->height;
    out.sum += n ? space.buffer[(n / 2) * (rgba ? 4 : 1)] : 0;
    out.frames++;
    out.pixels += double(n);
  }
  return out;
}

}  // namespace

// Prints the JSON line of the run; sorts its own copy of the times for the median.
static void report(std::vector<double> times, const Decoded& first, long peakKb, unsigned sum) {
  if (times.empty()) die("no timed decode");
  double best = times[0];
  for (double t : times) best = t < best ? t : best;
  std::printf("{\"median_ms\":%.4f,\"best_ms\":%.4f,\"reps\":%d,\"frames\":%d,\"pixels\":%.0f,\"peak_kb\":%ld,"
              "\"checksum\":%u}\n",
              median(times.data(), int(times.size())), best, int(times.size()), first.frames,
              first.pixels, peakKb, sum);
}

int main(int argc, char** argv) {
  const bool serve = argc == 4 && std::strcmp(argv[1], "serve") == 0;
  if (!serve && (argc != 7 || std::strcmp(argv[1], "bench") != 0)) {
    die("usage: gifsmith_decode bench IN.gif indices|rgba MIN MAX BUDGET_MS | serve IN.gif indices|rgba");
  }
  const bool rgba = std::strcmp(argv[3], "rgba") == 0;
  if (!rgba && std::strcmp(argv[3], "indices") != 0) die("output must be indices or rgba");
  size_t len;
  uint8_t* data = read_file(argv[2], &len);
  const int minReps = serve ? 1 : atoi(argv[4]), maxReps = serve ? 1000 : atoi(argv[5]);
  const double budget = serve ? 0 : atof(argv[6]);
  if (minReps < 1 || maxReps < minReps || maxReps > 1000) die("bad repetition counts");

  // The first run, cold, measures the peak memory (the reused buffer included).
  long baseKb = -1, peakKb = -1;
  if (reset_peak_rss()) baseKb = status_kb("VmRSS");
  ReusedSpace cold;
  const Decoded first = decode(data, len, rgba, cold);
  if (baseKb >= 0) peakKb = status_kb("VmHWM") - baseKb;

  ReusedSpace space;
  std::vector<double> times;
  unsigned sum = first.sum;
  if (serve) {
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    while (int(times.size()) < maxReps && std::fgets(line, sizeof line, stdin) && std::strcmp(line, "run\n") == 0) {
      const double t0 = now_ms();
      sum += decode(data, len, rgba, space).sum;
      times.push_back(now_ms() - t0);
      std::printf("%.4f\n", times.back());
      std::fflush(stdout);
    }
  } else {
    double spent = 0;
    while (int(times.size()) < maxReps && (int(times.size()) < minReps || spent < budget)) {
      const double t0 = now_ms();
      sum += decode(data, len, rgba, space).sum;
      times.push_back(now_ms() - t0);
      spent += times.back();
    }
  }
  report(times, first, peakKb, sum);
  return 0;
}
