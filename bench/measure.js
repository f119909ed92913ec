'use strict';
// Timing and memory for one benchmark row in its own process: a cold first run that also
// measures the peak memory, a short warm-up, then repetitions until both a minimum count and
// a time budget are reached. The median of the timed repetitions is what the table shows.
const fs = require('fs');
const { performance } = require('perf_hooks');

/** One "Key: N kB" value of /proc/self/status, or -1 where there is no such file. */
function statusKb(key) {
  try {
    const m = new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(fs.readFileSync('/proc/self/status', 'utf8'));
    return m ? Number(m[1]) : -1;
  } catch {
    return -1;
  }
}

/**
 * Starts a peak-memory window: collects garbage, resets the kernel's high-water mark of
 * the resident set, and remembers the resident set at the start. Returns null where the
 * kernel offers no reset (the figure is then left out rather than guessed).
 */
function startPeak() {
  if (global.gc) global.gc();
  try {
    fs.writeFileSync('/proc/self/clear_refs', '5');
  } catch {
    return null;
  }
  const base = statusKb('VmRSS');
  return base < 0 ? null : base;
}

/** Growth of the resident set at its peak since startPeak, in kB. */
function endPeak(base) {
  if (base === null) return null;
  const peak = statusKb('VmHWM');
  return peak < 0 ? null : Math.max(0, peak - base);
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const DEFAULTS = { minReps: 3, maxReps: 30, budgetMs: 1200, warmMs: 300, parts: null };

/**
 * The plan of one measurement, shared by measure, measureAsync and measureStepped: it yields
 * before every call of op ('timed' before a timed one) and is sent back { ms, value }, the
 * call's time and result, or { stop: true } to end the timed repetitions there (one untimed
 * call follows, whose result is kept). Returns what measure returns.
 */
function* plan({ minReps, maxReps, budgetMs, warmMs, parts }) {
  const base = startPeak();
  let { ms, value: last } = yield;
  let warmSpent = ms;
  const peakKb = endPeak(base);

  for (let n = 0; n < 3 && warmSpent < warmMs; n++) {
    ({ ms, value: last } = yield);
    warmSpent += ms;
  }

  const times = [];
  const partTimes = {};
  let spent = 0;
  while (times.length < maxReps && (times.length < minReps || spent < budgetMs)) {
    last = null; // let the previous result be collected while op runs
    const step = yield 'timed';
    if (step.stop) {
      // One more call, untimed, for the result the row is checked by (an encoder's GIF).
      ({ value: last } = yield);
      break;
    }
    ({ ms, value: last } = step);
    times.push(ms);
    spent += ms;
    if (parts) {
      for (const [key, partMs] of Object.entries(parts(last))) (partTimes[key] ||= []).push(partMs);
    }
  }
  const partMedians = {};
  for (const [key, list] of Object.entries(partTimes)) partMedians[key] = median(list);
  return { medianMs: median(times), bestMs: Math.min(...times), reps: times.length, peakKb, last, parts: partMedians };
}

/**
 * Runs `op` as described above. `parts`, when given, maps an op's result to named sub-timings
 * in ms (for example training and mapping), whose medians are reported too.
 * Returns { medianMs, bestMs, reps, peakKb, last, parts }.
 */
function measure(op, options = {}) {
  const steps = plan({ ...DEFAULTS, ...options });
  let step = steps.next();
  while (!step.done) {
    const t0 = performance.now();
    const value = op();
    const ms = performance.now() - t0;
    step = steps.next({ ms, value });
  }
  return step.value;
}

/** The same for an `op` that returns a promise (sharp's toBuffer): each time runs until it settles. */
async function measureAsync(op, options = {}) {
  const steps = plan({ ...DEFAULTS, ...options });
  let step = steps.next();
  while (!step.done) {
    const t0 = performance.now();
    const value = await op();
    const ms = performance.now() - t0;
    step = steps.next({ ms, value });
  }
  return step.value;
}

/**
 * The same, but each timed call waits for a line "run" from `nextLine` (an async function
 * returning the next line of standard input, or null at its end) and answers it on standard
 * output with the call's time in ms; any other line ends the timing. "ready" is written once
 * the cold run and the warm-up are done. bench/run.js drives a row this way in turn with the
 * native helper it is compared with, so that both rows are timed in the same moments.
 */
async function measureStepped(op, nextLine, options = {}) {
  const steps = plan({ ...DEFAULTS, ...options, minReps: 0, maxReps: Infinity, budgetMs: Infinity });
  let step = steps.next();
  let ready = false;
  while (!step.done) {
    if (step.value === 'timed') {
      if (!ready) process.stdout.write('ready\n');
      ready = true;
      if ((await nextLine()) !== 'run') {
        step = steps.next({ stop: true });
        continue;
      }
    }
    const t0 = performance.now();
    const value = op();
    const ms = performance.now() - t0;
    if (step.value === 'timed') process.stdout.write(`${ms}\n`);
    step = steps.next({ ms, value });
  }
  return step.value;
}

module.exports = { measure, measureAsync, measureStepped, median, startPeak, endPeak };
