/* giflib decoder peer for `npm run bench`.
 *
 *   giflib_decode bench IN.gif indices|rgba MIN_REPS MAX_REPS BUDGET_MS|serve
 *   giflib_decode dump  IN.gif indices|rgba FRAME OUT.raw
 *   giflib_decode version
 *
 * bench: decodes the whole GIF from memory with DGifSlurp, and for rgba expands every frame
 * through its colour table (local, else global) into a new RGBA buffer: 4 bytes per pixel,
 * alpha 0 for the frame's transparent index, all four bytes 0 for an index beyond the table.
 * Only the decoding is timed (the file is read first); prints one JSON line. With `serve`,
 * the harness asks for each timed run (timed_runs.h).
 * dump: decodes once and writes frame FRAME (-1: every frame, back to back) to OUT.raw, in
 * the same layout; prints the screen and frame sizes as JSON. The benchmark's correctness
 * checks compare the other decoders, and the encoders' output, with this. */
#include "common.h"
#include "timed_runs.h"

#include <gif_lib.h>

typedef struct {
  const uint8_t *data;
  size_t len, pos;
} MemIn;

static int read_mem(GifFileType *gif, GifByteType *bytes, int n) {
  MemIn *in = gif->UserData;
  size_t left = in->len - in->pos;
  size_t take = (size_t)n < left ? (size_t)n : left;
  memcpy(bytes, in->data + in->pos, take);
  in->pos += take;
  return (int)take;
}

static GifFileType *slurp(const uint8_t *data, size_t len, MemIn *in) {
  int err = 0;
  in->data = data;
  in->len = len;
  in->pos = 0;
  GifFileType *gif = DGifOpen(in, read_mem, &err);
  if (!gif) {
    fprintf(stderr, "DGifOpen: %s\n", GifErrorString(err));
    exit(3);
  }
  if (DGifSlurp(gif) == GIF_ERROR) {
    fprintf(stderr, "DGifSlurp: %s\n", GifErrorString(gif->Error));
    exit(3);
  }
  return gif;
}

/* 256 RGBA entries, packed in memory order, for one frame's colour table and transparency. */
static void colour_table(GifFileType *gif, int frame, uint8_t table[256][4]) {
  memset(table, 0, 256 * 4);
  const SavedImage *image = &gif->SavedImages[frame];
  const ColorMapObject *map = image->ImageDesc.ColorMap ? image->ImageDesc.ColorMap : gif->SColorMap;
  GraphicsControlBlock gcb;
  int transparent = -1;
  if (DGifSavedExtensionToGCB(gif, frame, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
  int count = map ? map->ColorCount : 0;
  for (int i = 0; i < count && i < 256; i++) {
    table[i][0] = map->Colors[i].Red;
    table[i][1] = map->Colors[i].Green;
    table[i][2] = map->Colors[i].Blue;
    table[i][3] = i == transparent ? 0 : 255;
  }
}

static void expand(GifFileType *gif, int frame, uint8_t *rgba) {
  uint8_t table[256][4];
  colour_table(gif, frame, table);
  const SavedImage *image = &gif->SavedImages[frame];
  size_t n = (size_t)image->ImageDesc.Width * image->ImageDesc.Height;
  const GifByteType *bits = image->RasterBits;
  for (size_t i = 0; i < n; i++) memcpy(rgba + 4 * i, table[bits[i]], 4);
}

static size_t frame_pixels(GifFileType *gif, int frame) {
  return (size_t)gif->SavedImages[frame].ImageDesc.Width * gif->SavedImages[frame].ImageDesc.Height;
}

/* One decode as a user does it; returns a checksum so that nothing is optimised away. */
static unsigned decode(const uint8_t *data, size_t len, int rgba) {
  MemIn in;
  GifFileType *gif = slurp(data, len, &in);
  unsigned sum = 0;
  for (int f = 0; f < gif->ImageCount; f++) {
    size_t n = frame_pixels(gif, f);
    if (rgba) {
      uint8_t *out = malloc(n * 4 + 1);
      if (!out) die("out of memory");
      expand(gif, f, out);
      sum += n ? out[(n / 2) * 4] : 0;
      free(out);
    } else {
      sum += n ? gif->SavedImages[f].RasterBits[n / 2] : 0;
    }
  }
  int err = 0;
  DGifCloseFile(gif, &err);
  return sum;
}

typedef struct {
  const uint8_t *data;
  size_t len;
  int rgba;
  unsigned sum;
} DecodeJob;

static void run_decode(void *job) {
  DecodeJob *d = job;
  d->sum += decode(d->data, d->len, d->rgba);
}

static int bench(const uint8_t *data, size_t len, int rgba, Reps reps) {
  MemIn in;
  GifFileType *gif = slurp(data, len, &in);
  int frames = gif->ImageCount;
  double pixels = 0;
  for (int f = 0; f < frames; f++) pixels += (double)frame_pixels(gif, f);
  int err = 0;
  DGifCloseFile(gif, &err);

  /* The checksum sums every decode, the cold one included. */
  DecodeJob job = {data, len, rgba, 0};
  Timing t = time_runs(run_decode, &job, reps);
  printf("{\"median_ms\":%.4f,\"best_ms\":%.4f,\"reps\":%d,\"frames\":%d,\"pixels\":%.0f,\"peak_kb\":%ld,"
         "\"checksum\":%u,\"giflib\":\"%d.%d.%d\"}\n",
         t.median_ms, t.best_ms, t.reps, frames, pixels, t.peak_kb, job.sum, GIFLIB_MAJOR, GIFLIB_MINOR,
         GIFLIB_RELEASE);
  return 0;
}

static int dump(const uint8_t *data, size_t len, int rgba, int which, const char *path) {
  MemIn in;
  GifFileType *gif = slurp(data, len, &in);
  if (which >= gif->ImageCount || which < -1) die("no such frame");
  FILE *out = fopen(path, "wb");
  if (!out) die("cannot open output");
  printf("{\"width\":%d,\"height\":%d,\"frames\":[", gif->SWidth, gif->SHeight);
  for (int f = 0; f < gif->ImageCount; f++) {
    const GifImageDesc *d = &gif->SavedImages[f].ImageDesc;
    printf("%s{\"left\":%d,\"top\":%d,\"width\":%d,\"height\":%d}", f ? "," : "", d->Left, d->Top, d->Width,
           d->Height);
    if (which != -1 && which != f) continue;
    size_t n = frame_pixels(gif, f);
    if (rgba) {
      uint8_t *buf = malloc(n * 4 + 1);
      if (!buf) die("out of memory");
      expand(gif, f, buf);
      if (fwrite(buf, 4, n, out) != n) die("short write");
      free(buf);
    } else if (fwrite(gif->SavedImages[f].RasterBits, 1, n, out) != n) {
      die("short write");
    }
  }
  printf("]}\n");
  if (fclose(out) != 0) die("cannot write output");
  int err = 0;
  DGifCloseFile(gif, &err);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    printf("{\"giflib\":\"%d.%d.%d\"}\n", GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE);
    return 0;
  }
  if (argc < 4) die("usage: giflib_decode bench|dump IN.gif indices|rgba ...");
  int rgba = strcmp(argv[3], "rgba") == 0;
  if (!rgba && strcmp(argv[3], "indices") != 0) die("output must be indices or rgba");
  size_t len;
  uint8_t *data = read_file(argv[2], &len);
  if (strcmp(argv[1], "bench") == 0) {
    Reps reps;
    if (!parse_reps(argc, argv, 4, &reps)) die("bad repetition counts");
    return bench(data, len, rgba, reps);
  }
  if (strcmp(argv[1], "dump") == 0 && argc == 6) return dump(data, len, rgba, atoi(argv[4]), argv[5]);
  die("usage: giflib_decode bench|dump IN.gif indices|rgba ...");
  return 2;
}
