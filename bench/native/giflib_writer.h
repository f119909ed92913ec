/* What the benchmark's two giflib encoder peers share: writing the GIF into memory, the screen
 * and looping extension they both start with, and the timing of the repetitions with the JSON
 * line they print. */
#ifndef BENCH_NATIVE_GIFLIB_WRITER_H
#define BENCH_NATIVE_GIFLIB_WRITER_H

#include "common.h"

#include <gif_lib.h>

typedef struct {
  uint8_t *data;
  size_t len, cap;
} MemOut;

/* giflib's output callback: appends to a MemOut that keeps its capacity between repetitions. */
static int write_mem(GifFileType *gif, const GifByteType *bytes, int n) {
  MemOut *out = gif->UserData;
  if (out->len + (size_t)n > out->cap) {
    size_t cap = out->cap ? out->cap : 1 << 16;
    while (cap < out->len + (size_t)n) cap *= 2;
    uint8_t *grown = realloc(out->data, cap);
    if (!grown) return 0;
    out->data = grown;
    out->cap = cap;
  }
  memcpy(out->data + out->len, bytes, (size_t)n);
  out->len += (size_t)n;
  return n;
}

static int bits_for(int ncolors) {
  int bits = 1;
  while ((1 << bits) < ncolors) bits++;
  return bits;
}

/* A GIF89a into `out` (emptied first): the screen, with `map` as its global colour table or
 * none, and a looping extension. */
static GifFileType *start_gif(MemOut *out, int w, int h, int bits, const ColorMapObject *map) {
  int err = 0;
  out->len = 0;
  GifFileType *gif = EGifOpen(out, write_mem, &err);
  if (!gif) die("EGifOpen failed");
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, w, h, bits, 0, map) == GIF_ERROR) die("EGifPutScreenDesc failed");
  static const GifByteType loop[3] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
    die("loop extension failed");
  return gif;
}

/* The control extension of every frame: a delay of 10, no transparency. */
static void put_frame_control(GifFileType *gif) {
  GraphicsControlBlock gcb = {DISPOSE_DO_NOT, false, 10, NO_TRANSPARENT_COLOR};
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR) die("GCE failed");
}

typedef void (*EncodeRun)(MemOut *out, void *job);

/* Runs `run` once cold (measuring the peak memory and warming the caches), then at least
 * `min_reps` and at most `max_reps` times until `budget_ms` is spent; writes the last GIF to
 * `out_path` and prints the JSON line bench/native.js reads. */
static void time_encoder(EncodeRun run, void *job, int min_reps, int max_reps, double budget_ms,
                         const char *out_path) {
  MemOut out = {0};
  long base_kb = -1, peak_kb = -1;
  if (reset_peak_rss()) base_kb = status_kb("VmRSS");
  run(&out, job);
  if (base_kb >= 0) peak_kb = status_kb("VmHWM") - base_kb;

  double times[1000];
  int reps = 0;
  double spent = 0;
  while (reps < max_reps && (reps < min_reps || spent < budget_ms)) {
    double t0 = now_ms();
    run(&out, job);
    times[reps] = now_ms() - t0;
    spent += times[reps++];
  }
  FILE *f = fopen(out_path, "wb");
  if (!f || fwrite(out.data, 1, out.len, f) != out.len || fclose(f) != 0) die("cannot write output");
  double best = times[0];
  for (int i = 1; i < reps; i++)
    if (times[i] < best) best = times[i];
  printf("{\"median_ms\":%.4f,\"best_ms\":%.4f,\"reps\":%d,\"bytes\":%zu,\"peak_kb\":%ld,\"giflib\":\"%d.%d.%d\"}\n",
         median(times, reps), best, reps, out.len, peak_kb, GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE);
  free(out.data);
}

#endif
