/* giflib encoder peer for `npm run bench` on RGBA frames of at most 256 colours.
 *
 *   giflib_encode_rgba W H FRAMES RGBA.bin OUT.gif MIN_REPS MAX_REPS BUDGET_MS|serve
 *
 * Writes FRAMES opaque RGBA frames of W x H (RGBA.bin holds them back to back) as one looping
 * GIF89a into memory, the way a C user of giflib with RGBA pixels of few colours writes them:
 * per frame, one pass over the pixels that finds each colour in a small open-addressing hash
 * table of the colours seen so far (adding it to the frame's palette when it is new) and stores
 * its index, then the frame with that palette as its local colour table, row by row with
 * EGifPutLine. The whole RGBA-to-GIF work is timed: the input is read first, and the output
 * buffer keeps its capacity from one repetition to the next. Prints one JSON line; the GIF of
 * the last repetition goes to OUT.gif for the checks. With `serve`, the harness asks for each
 * timed run (timed_runs.h). */
#include "giflib_writer.h"

/* 1024 slots for at most 256 colours: the table stays at most a quarter full. */
#define SLOT_BITS 10
#define SLOTS (1u << SLOT_BITS)

typedef struct {
  uint32_t key[SLOTS]; /* the colour as r | g << 8 | b << 16 | a << 24 */
  int16_t index[SLOTS]; /* its palette index; -1 for an empty slot */
  GifColorType colors[256];
  int count;
} Palette;

static inline uint32_t slot_of(uint32_t key) { return (key * 2654435761u) >> (32 - SLOT_BITS); }

/* The palette index of one colour, added to the palette when it is new; -1 past 256 colours. */
static inline int index_of(Palette *p, const uint8_t *px) {
  uint32_t key;
  memcpy(&key, px, 4);
  uint32_t s = slot_of(key);
  for (;;) {
    if (p->index[s] < 0) break;
    if (p->key[s] == key) return p->index[s];
    s = (s + 1) & (SLOTS - 1);
  }
  if (p->count == 256) return -1;
  p->key[s] = key;
  p->index[s] = (int16_t)p->count;
  p->colors[p->count].Red = px[0];
  p->colors[p->count].Green = px[1];
  p->colors[p->count].Blue = px[2];
  return p->count++;
}

/* One frame's palette and indices; exits on a pixel that is not opaque or a 257th colour. */
static void index_frame(const uint8_t *rgba, size_t n, Palette *p, uint8_t *indices) {
  p->count = 0;
  memset(p->index, 0xff, sizeof p->index);
  for (size_t i = 0; i < n; i++) {
    if (rgba[4 * i + 3] != 255) die("the RGBA peer takes opaque frames only");
    int index = index_of(p, rgba + 4 * i);
    if (index < 0) die("more than 256 colours in a frame");
    indices[i] = (uint8_t)index;
  }
}

typedef struct {
  int w, h, frames;
  const uint8_t *rgba;
  uint8_t *indices;
  Palette *palette;
} Job;

static void encode(MemOut *out, void *arg) {
  const Job *job = arg;
  Palette *palette = job->palette;
  GifFileType *gif = start_gif(out, job->w, job->h, 8, NULL);
  const size_t n = (size_t)job->w * job->h;
  for (int f = 0; f < job->frames; f++) {
    index_frame(job->rgba + (size_t)f * n * 4, n, palette, job->indices);
    int bits = bits_for(palette->count);
    for (int i = palette->count; i < (1 << bits); i++) palette->colors[i] = (GifColorType){0, 0, 0};
    ColorMapObject *map = GifMakeMapObject(1 << bits, palette->colors);
    if (!map) die("GifMakeMapObject failed");
    put_frame_control(gif);
    if (EGifPutImageDesc(gif, 0, 0, job->w, job->h, false, map) == GIF_ERROR) die("EGifPutImageDesc failed");
    for (int y = 0; y < job->h; y++)
      if (EGifPutLine(gif, (GifPixelType *)(job->indices + (size_t)y * job->w), job->w) == GIF_ERROR)
        die("EGifPutLine failed");
    GifFreeMapObject(map);
  }
  int err = 0;
  if (EGifCloseFile(gif, &err) == GIF_ERROR) die("EGifCloseFile failed");
}

int main(int argc, char **argv) {
  Reps reps;
  if (!parse_reps(argc, argv, 6, &reps))
    die("usage: giflib_encode_rgba W H FRAMES RGBA OUT MIN_REPS MAX_REPS BUDGET_MS|serve");
  int w = atoi(argv[1]), h = atoi(argv[2]), frames = atoi(argv[3]);
  if (w < 1 || h < 1 || frames < 1) die("bad arguments");
  size_t len;
  uint8_t *rgba = read_file(argv[4], &len);
  if (len != (size_t)w * h * 4 * frames) die("input size does not match");
  /* The frame's indices and the colour table: made once, as a program encoding many frames would. */
  uint8_t *indices = malloc((size_t)w * h);
  Palette *palette = malloc(sizeof *palette);
  if (!indices || !palette) die("out of memory");

  Job job = {w, h, frames, rgba, indices, palette};
  time_encoder(encode, &job, reps, argv[5]);
  return 0;
}
