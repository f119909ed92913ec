/* giflib encoder peer for `npm run bench`.
 *
 *   giflib_encode W H FRAMES NCOLORS PALETTE.bin INDICES.bin OUT.gif MIN_REPS MAX_REPS BUDGET_MS
 *
 * Writes FRAMES indexed frames of W x H (INDICES.bin holds them back to back, PALETTE.bin
 * NCOLORS RGB triples) as one looping GIF89a into memory, row by row with EGifPutLine, the
 * way a giflib user writes pre-indexed images. Only the encoding is timed: the inputs are
 * read first, and the output buffer keeps its capacity from one repetition to the next.
 * Prints one JSON line; the GIF of the last repetition goes to OUT.gif for the checks. */
#include "common.h"

#include <gif_lib.h>

typedef struct {
  uint8_t *data;
  size_t len, cap;
} MemOut;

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

static void encode(MemOut *out, int w, int h, int frames, int ncolors, const uint8_t *palette,
                   const uint8_t *indices) {
  int err = 0;
  out->len = 0;
  GifFileType *gif = EGifOpen(out, write_mem, &err);
  if (!gif) die("EGifOpen failed");
  EGifSetGifVersion(gif, true);
  int bits = bits_for(ncolors);
  GifColorType colors[256];
  memset(colors, 0, sizeof colors);
  for (int i = 0; i < ncolors; i++) {
    colors[i].Red = palette[3 * i];
    colors[i].Green = palette[3 * i + 1];
    colors[i].Blue = palette[3 * i + 2];
  }
  ColorMapObject *map = GifMakeMapObject(1 << bits, colors);
  if (!map) die("GifMakeMapObject failed");
  if (EGifPutScreenDesc(gif, w, h, bits, 0, map) == GIF_ERROR) die("EGifPutScreenDesc failed");
  static const GifByteType loop[3] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
    die("loop extension failed");
  GraphicsControlBlock gcb = {DISPOSE_DO_NOT, false, 10, NO_TRANSPARENT_COLOR};
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  for (int f = 0; f < frames; f++) {
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR) die("GCE failed");
    if (EGifPutImageDesc(gif, 0, 0, w, h, false, NULL) == GIF_ERROR) die("EGifPutImageDesc failed");
    const uint8_t *frame = indices + (size_t)f * w * h;
    for (int y = 0; y < h; y++)
      if (EGifPutLine(gif, (GifPixelType *)(frame + (size_t)y * w), w) == GIF_ERROR)
        die("EGifPutLine failed");
  }
  if (EGifCloseFile(gif, &err) == GIF_ERROR) die("EGifCloseFile failed");
  GifFreeMapObject(map);
}

int main(int argc, char **argv) {
  if (argc != 11) die("usage: giflib_encode W H FRAMES NCOLORS PALETTE INDICES OUT MIN_REPS MAX_REPS BUDGET_MS");
  int w = atoi(argv[1]), h = atoi(argv[2]), frames = atoi(argv[3]), ncolors = atoi(argv[4]);
  int min_reps = atoi(argv[8]), max_reps = atoi(argv[9]);
  double budget = atof(argv[10]);
  if (ncolors < 1 || ncolors > 256 || min_reps < 1 || max_reps < min_reps || max_reps > 1000)
    die("bad arguments");
  size_t plen, ilen;
  uint8_t *palette = read_file(argv[5], &plen);
  uint8_t *indices = read_file(argv[6], &ilen);
  if (plen < (size_t)ncolors * 3 || ilen != (size_t)w * h * frames) die("input sizes do not match");

  /* The first run, cold, measures the peak memory and warms the caches for the timed ones. */
  MemOut out = {0};
  long base_kb = -1, peak_kb = -1;
  if (reset_peak_rss()) base_kb = status_kb("VmRSS");
  encode(&out, w, h, frames, ncolors, palette, indices);
  if (base_kb >= 0) peak_kb = status_kb("VmHWM") - base_kb;

  double times[1000];
  int reps = 0;
  double spent = 0;
  while (reps < max_reps && (reps < min_reps || spent < budget)) {
    double t0 = now_ms();
    encode(&out, w, h, frames, ncolors, palette, indices);
    times[reps] = now_ms() - t0;
    spent += times[reps++];
  }
  FILE *f = fopen(argv[7], "wb");
  if (!f || fwrite(out.data, 1, out.len, f) != out.len || fclose(f) != 0) die("cannot write output");
  double best = times[0];
  for (int i = 1; i < reps; i++)
    if (times[i] < best) best = times[i];
  printf("{\"median_ms\":%.4f,\"best_ms\":%.4f,\"reps\":%d,\"bytes\":%zu,\"peak_kb\":%ld,\"giflib\":\"%d.%d.%d\"}\n",
         median(times, reps), best, reps, out.len, peak_kb, GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE);
  return 0;
}
