/* Shared pieces of the benchmark's giflib helpers: whole-file reading, a monotonic clock,
 * the peak-RSS probe and the median of the repetition times. */
#ifndef BENCH_NATIVE_COMMON_H
#define BENCH_NATIVE_COMMON_H

#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void die(const char *what) {
  fprintf(stderr, "%s\n", what);
  exit(2);
}

static uint8_t *read_file(const char *path, size_t *len) {
  FILE *f = fopen(path, "rb");
  if (!f) die("cannot open input file");
  if (fseek(f, 0, SEEK_END) != 0) die("cannot seek input file");
  long size = ftell(f);
  if (size < 0) die("cannot size input file");
  rewind(f);
  uint8_t *data = (uint8_t *)malloc(size ? (size_t)size : 1); /* a cast, so that C++ helpers can share this */
  if (!data) die("out of memory");
  if (size && fread(data, 1, (size_t)size, f) != (size_t)size) die("short read");
  fclose(f);
  *len = (size_t)size;
  return data;
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Reads one "Key:   N kB" line of /proc/self/status; -1 when it is not there. */
static long status_kb(const char *key) {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t klen = strlen(key);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, key, klen) == 0 && line[klen] == ':') {
      value = strtol(line + klen + 1, NULL, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

/* Resets the kernel's peak-RSS mark so that VmHWM afterwards covers only what follows. */
static int reset_peak_rss(void) {
  FILE *f = fopen("/proc/self/clear_refs", "w");
  if (!f) return 0;
  int ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

static int cmp_double(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *v, int n) {
  qsort(v, (size_t)n, sizeof *v, cmp_double);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

#endif
