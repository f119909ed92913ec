/* gifsmith's own decoder without JavaScript, for `npm run bench`: the figure that
 * readNextFrameInto is measured against.
 *
 *   gifsmith_decode bench IN.gif indices|rgba MIN_REPS MAX_REPS BUDGET_MS|serve
 *
 * Decodes the whole GIF from memory with the core library's reader, every frame into one
 * reused buffer, as a player or a thumbnailer would. Only the decoding is timed, as in the
 * giflib helpers (timed_runs.h, whose `serve` mode lets the harness time it in turn with the
 * JavaScript row it is compared with); prints one JSON line in the giflib helper's form, with
 * the same checksum (the middle pixel's first byte of every frame, summed over every decode,
 * the cold one included), which the harness compares with giflib's. */
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

extern "C" {
#include "timed_runs.h"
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

// One timed run's state: the decoded totals of the first run (the cold one) and the checksum
// summed over every run.
struct Job {
  const uint8_t* data;
  size_t len;
  bool rgba;
  ReusedSpace space;
  Decoded first;
  bool done = false;
  unsigned sum = 0;
};

void runDecode(void* arg) {
  Job& job = *static_cast<Job*>(arg);
  const Decoded d = decode(job.data, job.len, job.rgba, job.space);
  if (!job.done) job.first = d;
  job.done = true;
  job.sum += d.sum;
}

}  // namespace

int main(int argc, char** argv) {
  Reps reps;
  if (argc < 4 || std::strcmp(argv[1], "bench") != 0 || !parse_reps(argc, argv, 4, &reps)) {
    die("usage: gifsmith_decode bench IN.gif indices|rgba MIN_REPS MAX_REPS BUDGET_MS|serve");
  }
  const bool rgba = std::strcmp(argv[3], "rgba") == 0;
  if (!rgba && std::strcmp(argv[3], "indices") != 0) die("output must be indices or rgba");
  Job job{};
  job.data = read_file(argv[2], &job.len);
  job.rgba = rgba;
  // The cold run measures the peak memory, the reused buffer included.
  const Timing t = time_runs(runDecode, &job, reps);
  std::printf("{\"median_ms\":%.4f,\"best_ms\":%.4f,\"reps\":%d,\"frames\":%d,\"pixels\":%.0f,\"peak_kb\":%ld,"
              "\"checksum\":%u}\n",
              t.median_ms, t.best_ms, t.reps, job.first.frames, job.first.pixels, t.peak_kb, job.sum);
  return 0;
}
