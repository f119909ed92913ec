/* giflib encoder peer for `npm run bench`.
 *
 *   giflib_encode W H FRAMES NCOLORS PALETTE.bin INDICES.bin OUT.gif MIN_REPS MAX_REPS BUDGET_MS|serve
 *
 * Writes FRAMES indexed frames of W x H (INDICES.bin holds them back to back, PALETTE.bin
 * NCOLORS RGB triples) as one looping GIF89a into memory, row by row with EGifPutLine, the
 * way a giflib user writes pre-indexed images. Only the encoding is timed: the inputs are
 * read first, and the output buffer keeps its capacity from one repetition to the next.
 * Prints one JSON line; the GIF of the last repetition goes to OUT.gif for the checks. With
 * `serve`, the harness asks for each timed run (timed_runs.h). */
#include "giflib_writer.h"

typedef struct {
  int w, h, frames, ncolors;
  const uint8_t *palette, *indices;
} Job;

static void encode(MemOut *out, void *arg) {
  const Job *job = arg;
  int bits = bits_for(job->ncolors);
  GifColorType colors[256];
  memset(colors, 0, sizeof colors);
  for (int i = 0; i < job->ncolors; i++) {
    colors[i].Red = job->palette[3 * i];
    colors[i].Green = job->palette[3 * i + 1];
    colors[i].Blue = job->palette[3 * i + 2];
  }
  ColorMapObject *map = GifMakeMapObject(1 << bits, colors);
  if (!map) die("GifMakeMapObject failed");
  GifFileType *gif = start_gif(out, job->w, job->h, bits, map);
  for (int f = 0; f < job->frames; f++) {
    put_frame_control(gif);
    if (EGifPutImageDesc(gif, 0, 0, job->w, job->h, false, NULL) == GIF_ERROR) die("EGifPutImageDesc failed");
    const uint8_t *frame = job->indices + (size_t)f * job->w * job->h;
    for (int y = 0; y < job->h; y++)
      if (EGifPutLine(gif, (GifPixelType *)(frame + (size_t)y * job->w), job->w) == GIF_ERROR)
        die("EGifPutLine failed");
  }
  int err = 0;
  if (EGifCloseFile(gif, &err) == GIF_ERROR) die("EGifCloseFile failed");
  GifFreeMapObject(map);
}

int main(int argc, char **argv) {
  Reps reps;
  if (!parse_reps(argc, argv, 8, &reps))
    die("usage: giflib_encode W H FRAMES NCOLORS PALETTE INDICES OUT MIN_REPS MAX_REPS BUDGET_MS|serve");
  int w = atoi(argv[1]), h = atoi(argv[2]), frames = atoi(argv[3]), ncolors = atoi(argv[4]);
  if (ncolors < 1 || ncolors > 256) die("bad arguments");
  size_t plen, ilen;
  uint8_t *palette = read_file(argv[5], &plen);
  uint8_t *indices = read_file(argv[6], &ilen);
  if (plen < (size_t)ncolors * 3 || ilen != (size_t)w * h * frames) die("input sizes do not match");

  Job job = {w, h, frames, ncolors, palette, indices};
  time_encoder(encode, &job, reps, argv[7]);
  return 0;
}
