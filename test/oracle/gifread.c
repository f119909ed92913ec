/* Reference decoder for the tests: reads one GIF from stdin with giflib's record-level API and
 * prints what it found as one line of JSON:
 *
 *   {"width":W,"height":H,"frames":[{"left":L,"top":T,"width":w,"height":h,
 *     "interlaced":true|false,"indices":"hex"}, ...],"error":null|"giflib's message"}
 *
 * "indices" holds one palette index per pixel, rows top to bottom (interlaced frames are put in
 * display order here). Only frames giflib read completely are listed; the first failure ends the
 * walk and fills "error". Colour tables are not needed: the tests compare indices, and giflib's
 * refusals of frames without any colour table are not a decoding fact.
 *
 * Build: cc -O2 -o gifread gifread.c -lgif
 */
#include <gif_lib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Input {
  unsigned char *data;
  size_t size;
  size_t pos;
};

static int readInput(GifFileType *gif, GifByteType *dst, int want) {
  struct Input *in = (struct Input *)gif->UserData;
  size_t n = (size_t)want;
  if (n > in->size - in->pos) n = in->size - in->pos;
  memcpy(dst, in->data + in->pos, n);
  in->pos += n;
  return (int)n;
}

static unsigned char *readAll(FILE *f, size_t *size) {
  size_t cap = 1 << 16, len = 0;
  unsigned char *buf = malloc(cap);
  for (;;) {
    if (len == cap) buf = realloc(buf, cap *= 2);
    size_t n = fread(buf + len, 1, cap - len, f);
    if (n == 0) break;
    len += n;
  }
  *size = len;
  return buf;
}

static void printError(int code) {
  const char *text = GifErrorString(code);
  printf("],\"error\":\"%s (%d)\"}\n", text ? text : "unknown", code);
}

int main(void) {
  struct Input in;
  in.data = readAll(stdin, &in.size);
  in.pos = 0;
  int error = 0;
  GifFileType *gif = DGifOpen(&in, readInput, &error);
  if (!gif) {
    printf("{\"width\":null,\"height\":null,\"frames\":[");
    printError(error);
    return 0;
  }
  printf("{\"width\":%d,\"height\":%d,\"frames\":[", gif->SWidth, gif->SHeight);
  int frames = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == TERMINATE_RECORD_TYPE) {
      printf("],\"error\":null}\n");
      DGifCloseFile(gif, &error);
      return 0;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int label;
      GifByteType *block;
      if (DGifGetExtension(gif, &label, &block) == GIF_ERROR) break;
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) goto failed;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue; /* giflib reports others as errors itself */
    if (DGifGetImageDesc(gif) == GIF_ERROR) break;
    const GifImageDesc *desc = &gif->Image;
    const size_t width = (size_t)desc->Width, height = (size_t)desc->Height;
    unsigned char *pixels = malloc(width * height + 1);
    if (width * height == 0) {
      /* No line to read: pass over the image data, which giflib leaves unread. */
      int codeSize;
      GifByteType *block;
      if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) goto failedFrame;
      while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) goto failedFrame;
      }
    } else if (desc->Interlace) {
      static const size_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; pass++)
        for (size_t y = start[pass]; y < height; y += step[pass])
          if (DGifGetLine(gif, pixels + y * width, (int)width) == GIF_ERROR) goto failedFrame;
    } else {
      for (size_t y = 0; y < height; y++)
        if (DGifGetLine(gif, pixels + y * width, (int)width) == GIF_ERROR) goto failedFrame;
    }
    printf("%s{\"left\":%d,\"top\":%d,\"width\":%d,\"height\":%d,\"interlaced\":%s,\"indices\":\"",
           frames ? "," : "", desc->Left, desc->Top, desc->Width, desc->Height,
           desc->Interlace ? "true" : "false");
    for (size_t i = 0; i < width * height; i++) printf("%02x", pixels[i]);
    printf("\"}");
    free(pixels);
    frames++;
    continue;
  failedFrame:
    free(pixels);
    break;
  }
failed:
  printError(gif->Error);
  DGifCloseFile(gif, &error);
  return 0;
}
