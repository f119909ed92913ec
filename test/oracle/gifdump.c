/* Reads one GIF stream from stdin with giflib's DGifSlurp and prints what giflib made of it
 * as one JSON object on stdout, so that the JavaScript tests can compare our writer's output
 * with an independent decoder:
 *
 *   { "ok": true|false, "error": giflib error code, "errorText": "...",
 *     "width", "height", "colorResolution", "backgroundColor", "aspectByte",
 *     "globalColorMap": {"count", "bitsPerPixel", "sortFlag", "rgb": hex} | null,
 *     "trailingExtensions": [...],
 *     "frames": [ { "left", "top", "width", "height", "interlace",
 *                   "localColorMap": {...} | null,
 *                   "gce": {"disposal", "userInput", "delay", "transparent"} | null,
 *                   "extensions": [ {"function", "data": hex} ],
 *                   "indices": hex | null } ] }
 *
 * When DGifSlurp fails, "ok" is false and the frames giflib had read completely (and the
 * descriptor of the one it failed on, without indices) are still listed.
 *
 * Build: cc -O2 gifdump.c -lgif -o gifdump
 */
#include <gif_lib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  const unsigned char *data;
  size_t size;
  size_t pos;
} Input;

static int readInput(GifFileType *gif, GifByteType *dest, int wanted) {
  Input *in = (Input *)gif->UserData;
  size_t left = in->size - in->pos;
  size_t n = (size_t)wanted < left ? (size_t)wanted : left;
  memcpy(dest, in->data + in->pos, n);
  in->pos += n;
  return (int)n;
}

static unsigned char *readAll(FILE *f, size_t *size) {
  size_t cap = 1 << 16, len = 0;
  unsigned char *buf = malloc(cap);
  if (!buf) return NULL;
  for (;;) {
    if (len == cap) {
      unsigned char *grown = realloc(buf, cap *= 2);
      if (!grown) {
        free(buf);
        return NULL;
      }
      buf = grown;
    }
    size_t got = fread(buf + len, 1, cap - len, f);
    if (got == 0) break;
    len += got;
  }
  *size = len;
  return buf;
}

static void printHex(const unsigned char *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  putchar('"');
  for (size_t i = 0; i < n; ++i) {
    putchar(digits[bytes[i] >> 4]);
    putchar(digits[bytes[i] & 15]);
  }
  putchar('"');
}

static void printColorMap(const ColorMapObject *map) {
  if (!map) {
    fputs("null", stdout);
    return;
  }
  printf("{\"count\":%d,\"bitsPerPixel\":%d,\"sortFlag\":%s,\"rgb\":", map->ColorCount, map->BitsPerPixel,
         map->SortFlag ? "true" : "false");
  putchar('"');
  for (int i = 0; i < map->ColorCount; ++i) {
    printf("%02x%02x%02x", map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
  }
  fputs("\"}", stdout);
}

static void printExtensions(const ExtensionBlock *blocks, int count) {
  putchar('[');
  for (int i = 0; i < count; ++i) {
    if (i) putchar(',');
    printf("{\"function\":%d,\"data\":", blocks[i].Function);
    printHex(blocks[i].Bytes, blocks[i].ByteCount > 0 ? (size_t)blocks[i].ByteCount : 0);
    putchar('}');
  }
  putchar(']');
}

int main(void) {
  Input in = {0};
  unsigned char *data = readAll(stdin, &in.size);
  if (!data) {
    fputs("gifdump: cannot read stdin\n", stderr);
    return 2;
  }
  in.data = data;

  int error = 0;
  GifFileType *gif = DGifOpen(&in, readInput, &error);
  if (!gif) {
    const char *text = GifErrorString(error);
    printf("{\"ok\":false,\"opened\":false,\"error\":%d,\"errorText\":\"%s\",\"frames\":[]}\n", error,
           text ? text : "");
    free(data);
    return 0;
  }

  const int slurped = DGifSlurp(gif);
  const char *text = slurped == GIF_OK ? "" : GifErrorString(gif->Error);
  printf("{\"ok\":%s,\"opened\":true,\"error\":%d,\"errorText\":\"%s\",", slurped == GIF_OK ? "true" : "false",
         slurped == GIF_OK ? 0 : gif->Error, text ? text : "");
  printf("\"width\":%d,\"height\":%d,\"colorResolution\":%d,\"backgroundColor\":%d,\"aspectByte\":%d,",
         gif->SWidth, gif->SHeight, gif->SColorResolution, gif->SBackGroundColor, gif->AspectByte);
  fputs("\"globalColorMap\":", stdout);
  printColorMap(gif->SColorMap);
  fputs(",\"trailingExtensions\":", stdout);
  printExtensions(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  fputs(",\"frames\":[", stdout);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage *image = &gif->SavedImages[i];
    const GifImageDesc *desc = &image->ImageDesc;
    if (i) putchar(',');
    printf("{\"left\":%d,\"top\":%d,\"width\":%d,\"height\":%d,\"interlace\":%s,\"localColorMap\":", desc->Left,
           desc->Top, desc->Width, desc->Height, desc->Interlace ? "true" : "false");
    printColorMap(desc->ColorMap);
    fputs(",\"gce\":", stdout);
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK && image->ExtensionBlockCount > 0) {
      int found = 0;
      for (int k = 0; k < image->ExtensionBlockCount; ++k) {
        if (image->ExtensionBlocks[k].Function == GRAPHICS_EXT_FUNC_CODE) found = 1;
      }
      if (found) {
        printf("{\"disposal\":%d,\"userInput\":%s,\"delay\":%d,\"transparent\":%d}", gcb.DisposalMode,
               gcb.UserInputFlag ? "true" : "false", gcb.DelayTime, gcb.TransparentColor);
      } else {
        fputs("null", stdout);
      }
    } else {
      fputs("null", stdout);
    }
    fputs(",\"extensions\":", stdout);
    printExtensions(image->ExtensionBlocks, image->ExtensionBlockCount);
    fputs(",\"indices\":", stdout);
    /* On a failed slurp the last image may have no raster, or a partial one. */
    const int complete = slurped == GIF_OK || i < gif->ImageCount - 1;
    if (image->RasterBits && complete) {
      printHex(image->RasterBits, (size_t)desc->Width * (size_t)desc->Height);
    } else {
      fputs("null", stdout);
    }
    putchar('}');
  }
  fputs("]}\n", stdout);

  int closeError = 0;
  DGifCloseFile(gif, &closeError);
  free(data);
  return 0;
}
