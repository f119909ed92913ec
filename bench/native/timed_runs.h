/* The timing every giflib helper of the benchmark shares: one cold run that measures the peak
 * growth of the resident set and warms the caches, then the timed repetitions. */
#ifndef BENCH_NATIVE_TIMED_RUNS_H
#define BENCH_NATIVE_TIMED_RUNS_H

#include "common.h"

typedef void (*TimedRun)(void *job);

typedef struct {
  double median_ms, best_ms;
  int reps;
  long peak_kb; /* -1 where the kernel's peak mark cannot be reset */
} Timing;

/* Runs `run` once cold, then at least `min_reps` and at most `max_reps` (1000 at the most)
 * times until `budget_ms` is spent. Only the repetitions after the cold one are timed. */
static Timing time_runs(TimedRun run, void *job, int min_reps, int max_reps, double budget_ms) {
  Timing timing = {0, 0, 0, -1};
  long base_kb = -1;
  if (reset_peak_rss()) base_kb = status_kb("VmRSS");
  run(job);
  if (base_kb >= 0) timing.peak_kb = status_kb("VmHWM") - base_kb;

  double times[1000];
  int reps = 0;
  double spent = 0;
  while (reps < max_reps && (reps < min_reps || spent < budget_ms)) {
    double t0 = now_ms();
    run(job);
    times[reps] = now_ms() - t0;
    spent += times[reps++];
  }
  double best = times[0];
  for (int i = 1; i < reps; i++)
    if (times[i] < best) best = times[i];
  timing.best_ms = best;
  timing.reps = reps;
  timing.median_ms = median(times, reps);
  return timing;
}

#endif
