// Decoding speed: our LZW decoder alone, and whole GIFs through our reader (indexed and RGBA),
// beside giflib's DGifSlurp (plus expansion through the colour map for the RGBA rows) on the
// same deterministic files. The files are written by giflib's own encoder (EGif), so that the
// streams have the shape real-world encoders give them.
//
// Items are pixels, so "items_per_second" reads as pixels per second. Compare the rows of one
// data set with each other; absolute figures depend on the machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/codec/gif_reader.h"
#include "core/codec/lzw_decoder.h"

#ifdef GIFSMITH_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

using gifsmith::codec::ColorOutput;
using gifsmith::codec::DecodeSettings;
using gifsmith::codec::FrameRead;
using gifsmith::codec::GifReader;
using gifsmith::codec::LzwDecoder;
using gifsmith::codec::LzwStop;
using Bytes = std::vector<uint8_t>;

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return uint32_t(s_ >> 11);
  }

 private:
  uint64_t s_;
};

// Smooth colour fields with a little noise: indices wander like a dithered photograph's.
Bytes photoFrame(int w, int h, int frame, Rng& rng) {
  Bytes px(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double v = 128 + 70 * std::sin(x * 0.011 + frame * 0.07) * std::cos(y * 0.009 - frame * 0.05) +
                       45 * std::sin((x + 2 * y) * 0.004 + frame * 0.03);
      const int noise = int(rng.next() % 7) - 3;
      px[size_t(y) * w + x] = uint8_t(std::clamp(int(v) + noise, 0, 255));
    }
  }
  return px;
}

// Flat graphics: a 16-colour background with stripes, overlapping solid rectangles that move a
// little from frame to frame.
Bytes flatFrame(int w, int h, int frame) {
  Bytes px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint8_t((y / 40) % 3);
  Rng rng(77);
  for (int r = 0; r < 40; ++r) {
    const int rw = 20 + int(rng.next() % (w / 3)), rh = 10 + int(rng.next() % (h / 4));
    const int x0 = (int(rng.next() % w) + frame * (r % 5)) % w, y0 = int(rng.next() % h);
    const uint8_t c = uint8_t(3 + rng.next() % 13);
    for (int y = y0; y < std::min(h, y0 + rh); ++y)
      for (int x = x0; x < std::min(w, x0 + rw); ++x) px[size_t(y) * w + x] = c;
  }
  return px;
}

struct DataSet {
  std::string name;
  int width = 0, height = 0;
  Bytes gif;
  size_t pixels = 0;
  // Each frame's LZW minimum code size and joined image data, for the LZW-only rows.
  std::vector<Bytes> lzw;
};

#ifdef GIFSMITH_HAVE_GIFLIB
int appendOutput(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

Bytes encodeWithGiflib(int w, int h, int colours, const std::vector<Bytes>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, appendOutput, &error);
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(colours, nullptr);
  for (int i = 0; i < colours; ++i) map->Colors[i] = GifColorType{uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11)};
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  for (const Bytes& f : frames) {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    for (int y = 0; y < h; ++y) EGifPutLine(gif, const_cast<GifByteType*>(f.data()) + size_t(y) * w, w);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}
#endif

DataSet makeDataSet(std::string name, int w, int h, int frames, bool photo) {
  DataSet d;
  d.name = std::move(name);
  d.width = w;
  d.height = h;
  Rng rng(1234);
  std::vector<Bytes> images;
  for (int f = 0; f < frames; ++f) images.push_back(photo ? photoFrame(w, h, f, rng) : flatFrame(w, h, f));
  d.pixels = size_t(w) * h * frames;
#ifdef GIFSMITH_HAVE_GIFLIB
  d.gif = encodeWithGiflib(w, h, photo ? 256 : 16, images);
#endif
  // The compressed data of every frame, as the reader hands it out with skipFrameDecoding.
  DecodeSettings s;
  s.skipFrameDecoding = true;
  s.memoryLimit = 0;
  auto reader = readerOrNull(GifReader::open(d.gif, s));
  while (reader) {
    FrameRead f = reader->readNextFrame();
    if (!isFrame(f)) break;
    d.lzw.push_back(std::move((*f.value()).buffer));
  }
  std::fprintf(stderr,
               "%s: %dx%d x %d frames, %zu bytes (%.2f bytes per pixel)\n",
               d.name.c_str(),
               w,
               h,
               frames,
               d.gif.size(),
               double(d.gif.size()) / double(d.pixels));
  return d;
}

const std::vector<DataSet>& dataSets() {
  static const std::vector<DataSet> sets = {
      makeDataSet("photo_512x512x100", 512, 512, 100, true),
      makeDataSet("flat_512x512x100", 512, 512, 100, false),
      makeDataSet("photo_4000x3000", 4000, 3000, 1, true),
  };
  return sets;
}

void ourLzwOnly(benchmark::State& state, const DataSet* d) {
  auto lzw = std::make_unique<LzwDecoder>();
  Bytes out(size_t(d->width) * d->height);
  for (auto _ : state) {
    for (const Bytes& frame : d->lzw) {
      lzw->begin(frame[0]);
      lzw->feed(frame.data() + 1, frame.size() - 1);
      if (lzw->decode(out.data(), out.size()) != LzwStop::OutputFull) state.SkipWithError("short frame");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d->pixels));
}

void ourGif(benchmark::State& state, const DataSet* d, ColorOutput output) {
  DecodeSettings s;
  s.colorOutput = output;
  s.memoryLimit = 0;
  for (auto _ : state) {
    // The copy of the input is part of what a caller pays.
    auto reader = readerOrNull(GifReader::open(Bytes(d->gif), s));
    size_t frames = 0;
    for (;;) {
      FrameRead f = reader->readNextFrame();
      if (!isFrame(f)) break;
      benchmark::DoNotOptimize((*f.value()).buffer.data());
      ++frames;
    }
    if (frames != d->lzw.size()) state.SkipWithError("frames missing");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d->pixels));
}

#ifdef GIFSMITH_HAVE_GIFLIB
struct MemoryInput {
  const Bytes* data;
  size_t pos = 0;
};

int readInput(GifFileType* gif, GifByteType* buf, int len) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t n = std::min<size_t>(size_t(len), in->data->size() - in->pos);
  std::memcpy(buf, in->data->data() + in->pos, n);
  in->pos += n;
  return int(n);
}

void giflibSlurp(benchmark::State& state, const DataSet* d, bool rgba) {
  for (auto _ : state) {
    MemoryInput in{&d->gif};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, readInput, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib failed");
      break;
    }
    if (rgba) {
      // The frame's colours through a 256-entry table, one new buffer per frame as ours.
      for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& img = gif->SavedImages[i];
        const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        GraphicsControlBlock gcb;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        uint32_t table[256] = {};
        for (int c = 0; c < map->ColorCount; ++c) {
          const uint8_t px[4] = {map->Colors[c].Red,
                                 map->Colors[c].Green,
                                 map->Colors[c].Blue,
                                 uint8_t(c == gcb.TransparentColor ? 0 : 255)};
          std::memcpy(&table[c], px, 4);
        }
        const size_t n = size_t(img.ImageDesc.Width) * img.ImageDesc.Height;
        std::vector<uint8_t> out(n * 4);
        for (size_t p = 0; p < n; ++p) std::memcpy(&out[4 * p], &table[img.RasterBits[p]], 4);
        benchmark::DoNotOptimize(out.data());
      }
    }
    DGifCloseFile(gif, &error);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d->pixels));
}
#endif

int registerAll() {
  for (const DataSet& d : dataSets()) {
    benchmark::RegisterBenchmark(("lzw_only/ours/" + d.name).c_str(), ourLzwOnly, &d)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("gif_indexed/ours/" + d.name).c_str(), ourGif, &d, ColorOutput::IndexedPixels)
        ->Unit(benchmark::kMillisecond);
#ifdef GIFSMITH_HAVE_GIFLIB
    benchmark::RegisterBenchmark(("gif_indexed/giflib/" + d.name).c_str(), giflibSlurp, &d, false)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark(("gif_rgba/ours/" + d.name).c_str(), ourGif, &d, ColorOutput::Rgba)
        ->Unit(benchmark::kMillisecond);
#ifdef GIFSMITH_HAVE_GIFLIB
    benchmark::RegisterBenchmark(("gif_rgba/giflib/" + d.name).c_str(), giflibSlurp, &d, true)
        ->Unit(benchmark::kMillisecond);
#endif
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
