/* The timing every giflib helper of the benchmark shares: one cold run that measures the peak
 * growth of the resident set and warms the caches, then the timed repetitions.
 *
 * The repetitions are given as MIN_REPS MAX_REPS BUDGET_MS, or as the one word `serve`: then
 * one run is timed per line "run" read from standard input and answered with its time in ms,
 * after a first line "ready" once the cold run is done; any other line, or the end of the
 * input, ends the timing. The harness uses it to time a helper in turn with the JavaScript row
 * it is compared with, pass for pass (bench/paired.js). */
#ifndef BENCH_NATIVE_TIMED_RUNS_H
#define BENCH_NATIVE_TIMED_RUNS_H

#include "common.h"

typedef void (*TimedRun)(void *job);

typedef struct {
  int serve; /* timed at the harness's asking, one run per line */
  int min_reps, max_reps;
  double budget_ms;
} Reps;

typedef struct {
  double median_ms, best_ms;
  int reps;
  long peak_kb; /* -1 where the kernel's peak mark cannot be reset */
} Timing;

/* The repetitions from the command line's last arguments, argv[first] on: three counts, or
 * `serve`. Returns 0 when they are neither, or out of range. */
static int parse_reps(int argc, char **argv, int first, Reps *reps) {
  if (argc == first + 1 && strcmp(argv[first], "serve") == 0) {
    *reps = (Reps){1, 1, 1000, 0};
    return 1;
  }
  if (argc != first + 3) return 0;
  *reps = (Reps){0, atoi(argv[first]), atoi(argv[first + 1]), atof(argv[first + 2])};
  return reps->min_reps >= 1 && reps->max_reps >= reps->min_reps && reps->max_reps <= 1000;
}

/* Whether the harness asks for another timed run (serve mode): the next line is "run". */
static int asked_to_run(void) {
  char line[64];
  return fgets(line, sizeof line, stdin) != NULL && strcmp(line, "run\n") == 0;
}

/* Runs `run` once cold, then at least `min_reps` and at most `max_reps` (1000 at the most)
 * times until `budget_ms` is spent, or in serve mode as often as the harness asks. Only the
 * repetitions after the cold one are timed. */
static Timing time_runs(TimedRun run, void *job, Reps r) {
  Timing timing = {0, 0, 0, -1};
  long base_kb = -1;
  if (reset_peak_rss()) base_kb = status_kb("VmRSS");
  run(job);
  if (base_kb >= 0) timing.peak_kb = status_kb("VmHWM") - base_kb;
  if (r.serve) {
    printf("ready\n");
    fflush(stdout);
  }

  double times[1000];
  int reps = 0;
  double spent = 0;
  while (reps < r.max_reps && (r.serve ? asked_to_run() : reps < r.min_reps || spent < r.budget_ms)) {
    double t0 = now_ms();
    run(job);
    times[reps] = now_ms() - t0;
    if (r.serve) {
      printf("%.4f\n", times[reps]);
      fflush(stdout);
    }
    spent += times[reps++];
  }
  if (reps == 0) die("no timed run");
  double best = times[0];
  for (int i = 1; i < reps; i++)
    if (times[i] < best) best = times[i];
  timing.best_ms = best;
  timing.reps = reps;
  timing.median_ms = median(times, reps);
  return timing;
}

#endif
