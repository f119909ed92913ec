/* What the benchmark's two giflib encoder peers share: writing the GIF into memory, the screen
 * and looping extension they both start with, and the timing of the repetitions with the JSON
 * line they print. */
#ifndef BENCH_NATIVE_GIFLIB_WRITER_H
#define BENCH_NATIVE_GIFLIB_WRITER_H

#include "common.h"
#include "timed_runs.h"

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

typedef struct {
  EncodeRun run;
  void *job;
  MemOut out;
} EncoderRun;

static void run_encoder(void *job) {
  EncoderRun *e = job;
  e->run(&e->out, e->job);
}

/* Times `run` (time_runs), writes the last GIF to `out_path` and prints the JSON line
 * bench/native.js reads. */
static void time_encoder(EncodeRun run, void *job, Reps reps, const char *out_path) {
  EncoderRun encoder = {run, job, {0}};
  Timing t = time_runs(run_encoder, &encoder, reps);
  MemOut out = encoder.out;
  FILE *f = fopen(out_path, "wb");
  if (!f || fwrite(out.data, 1, out.len, f) != out.len || fclose(f) != 0) die("cannot write output");
  printf("{\"median_ms\":%.4f,\"best_ms\":%.4f,\"reps\":%d,\"bytes\":%zu,\"peak_kb\":%ld,\"giflib\":\"%d.%d.%d\"}\n",
         t.median_ms, t.best_ms, t.reps, out.len, t.peak_kb, GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE);
  free(out.data);
}

#endif
