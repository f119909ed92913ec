'use strict';
// gifsmith/promises: the promise twins of gifsmith/animation. The work runs on threads of the
// libuv pool (Node-API async work), frames of one encode on the module's own worker pool; the
// JavaScript thread only checks arguments, copies frames in and takes the result. In the
// WebAssembly build the work runs on the JavaScript thread (see runJob). Each twin
// takes every option of its synchronous one, plus
//   signal      an AbortSignal: the work stops at the next frame, the promise rejects with an
//               error named 'AbortError';
//   onProgress  ({ done, total }) in frames, called on the JavaScript thread at most every
//               PROGRESS_INTERVAL_MS and once at the end; total undefined while unknown.
// and settles with the same bytes and values, or the same error (code, message, reason).
const { setImmediate: nextTurn } = require('node:timers/promises');
const engine = require('./engine.js');
const {
  ENCODE_OPTIONS, PROBE_OPTIONS, QUANTIZE_OPTIONS, OPTIMIZE_OPTIONS, invalidArg, describe, checkOptions, memoryLimitOf,
  checkEncodeSettings, engineArgs, checkFrame, checkFrames, probeResult, checkQuantize, quantizeResult, checkOptimize,
} = require('./animation-checks.js');

const jobs = engine.PromiseJobs;
const PROGRESS_INTERVAL_MS = 50;
// Frames are copied in on the JavaScript thread; after this many bytes it lets other work run.
const COPY_SLICE_BYTES = 1 << 20;
const ASYNC_OPTIONS = ['signal', 'onProgress'];

function abortError(signal) {
  const err = new Error('The operation was aborted', { cause: signal.reason });
  err.name = 'AbortError';
  err.code = 'ABORT_ERR';
  return err;
}

// Splits the options into the synchronous twin's and the two of the promise functions.
function asyncOptions(options, allowed, what) {
  const opts = checkOptions(options, [...allowed, ...ASYNC_OPTIONS], what);
  const { signal, onProgress, ...rest } = opts;
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw invalidArg(`${what}: options.signal must be an AbortSignal, got ${describe(signal)}`);
  }
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw invalidArg(`${what}: options.onProgress must be a function, got ${describe(onProgress)}`);
  }
  return { signal, onProgress, rest };
}

// One call's JobControl, wired to the signal and to onProgress until end() is called.
function startControl(signal, onProgress) {
  const control = new engine.JobControl();
  const onAbort = () => control.abort();
  signal?.addEventListener('abort', onAbort, { once: true });
  let last = -1;
  const report = (done, total) => {
    if (done === last) return;
    last = done;
    onProgress({ done, total });
  };
  const read = () => {
    const total = control.total;
    report(control.done, total < 0 ? undefined : total);
  };
  // The timer does not keep the process alive; the pending work does.
  const timer = onProgress ? setInterval(read, PROGRESS_INTERVAL_MS).unref() : null;
  return {
    control,
    report: onProgress ? report : () => {},
    end(succeeded) {
      signal?.removeEventListener('abort', onAbort);
      if (timer) clearInterval(timer);
      if (succeeded && onProgress) read();
    },
  };
}

// The WebAssembly build has no threads: its jobs run within the call, on this thread, and
// settle their promise before it returns. Each call is made a turn after it was asked for, as a
// pool thread would start it: the caller's code after the request runs first, and an abort
// meanwhile rejects before any work is done.
const ON_CALLING_THREAD = jobs.runsOnCallingThread();

// Runs a native promise job under the control; a stop asked for by the signal becomes an
// AbortError, whenever it came.
async function runJob(signal, call) {
  try {
    if (ON_CALLING_THREAD) {
      await nextTurn();
      if (signal?.aborted) throw abortError(signal);
    }
    const value = await call();
    if (signal?.aborted) throw abortError(signal);
    return value;
  } catch (err) {
    if (signal?.aborted && err?.name !== 'AbortError') throw abortError(signal);
    throw err;
  }
}

const isAsyncIterable = (v) => v !== null && typeof v === 'object' && typeof v[Symbol.asyncIterator] === 'function';

// Copies the frames into a native FrameList, letting other work run between slices. Arrays and
// iterables are checked first as the synchronous twin checks them; an async iterable is read
// frame by frame, each frame checked and copied as it comes.
async function collectFrames(frames, rest, signal) {
  const what = 'encodeAnimation';
  const list = new engine.FrameList();
  // The first slice is copied before the call returns; the frames not yet copied stay
  // referenced from here until they are.
  let copied = 0;
  const push = async ({ rgba, delay }) => {
    list.push(rgba, delay);
    copied += rgba.length;
    if (copied >= COPY_SLICE_BYTES) {
      copied = 0;
      await nextTurn();
      if (signal?.aborted) throw abortError(signal);
    }
  };
  if (!isAsyncIterable(frames)) {
    const checked = checkFrames(frames, rest, ENCODE_OPTIONS);
    for (const frame of checked.frames) {
      if (copied + frame.rgba.length < COPY_SLICE_BYTES) {
        list.push(frame.rgba, frame.delay);
        copied += frame.rgba.length;
      } else {
        await push(frame);
      }
    }
    return { list, settings: checked };
  }
  const opts = checkOptions(rest, ENCODE_OPTIONS, what);
  let settings = null;
  let i = 0;
  for await (const frame of frames) {
    if (signal?.aborted) throw abortError(signal);
    if (settings === null) settings = checkEncodeSettings(opts, frame, what);
    await push(checkFrame(frame, i++, settings, what));
  }
  if (settings === null) throw invalidArg(`${what}: frames must hold at least one frame`);
  return { list, settings };
}

/**
 * The promise twin of gifsmith/animation's encodeAnimation: the same GIF bytes, made off the
 * JavaScript thread. `frames` may also be an async iterable; its frames are copied as they
 * arrive and encoded once the last has come (the global palette needs every frame's colours).
 */
async function encodeAnimation(frames, options) {
  const what = 'encodeAnimation';
  const { signal, onProgress, rest } = asyncOptions(options, ENCODE_OPTIONS, what);
  if (signal?.aborted) throw abortError(signal);
  const { list, settings } = await collectFrames(frames, rest, signal);
  const { width, height, repeat, threads, quality } = settings;
  const args = engineArgs(quality, threads, false);
  const run = startControl(signal, onProgress);
  let ok = false;
  try {
    const gif = await runJob(signal, () => jobs.encodeAnimation(run.control, list, width, height, repeat, ...args));
    ok = true;
    return gif;
  } finally {
    run.end(ok);
  }
}

/** The promise twin of gifsmith/animation's probe. */
async function probe(gif, options) {
  const what = 'probe';
  if (!(gif instanceof Uint8Array)) throw invalidArg(`${what}: the GIF must be a Uint8Array or Buffer, got ${describe(gif)}`);
  const { signal, onProgress, rest } = asyncOptions(options, PROBE_OPTIONS, what);
  const limit = memoryLimitOf(rest, what);
  if (signal?.aborted) throw abortError(signal);
  const run = startControl(signal, onProgress);
  let ok = false;
  try {
    const result = probeResult(await runJob(signal, () => jobs.probe(run.control, gif, limit)));
    ok = true;
    return result;
  } finally {
    run.end(ok);
  }
}

/**
 * The promise twin of gifsmith/animation's quantize: the same palette, indices and transparent
 * index, worked out on another thread from a copy of the pixels made when the call starts.
 */
async function quantize(rgba, options) {
  const { signal, onProgress, rest } = asyncOptions(options, QUANTIZE_OPTIONS, 'quantize');
  const args = checkQuantize(rgba, rest);
  if (signal?.aborted) throw abortError(signal);
  const run = startControl(signal, onProgress);
  let ok = false;
  try {
    const result = quantizeResult(await runJob(signal, () => jobs.quantize(run.control, rgba, ...args)));
    ok = true;
    return result;
  } finally {
    run.end(ok);
  }
}

/**
 * The promise twin of gifsmith/animation's optimize: the same bytes, from a copy of the GIF made
 * when the call starts; progress counts the frames written once the colour scan has counted them.
 */
async function optimize(gif, options) {
  const { signal, onProgress, rest } = asyncOptions(options, OPTIMIZE_OPTIONS, 'optimize');
  const args = checkOptimize(gif, rest);
  if (signal?.aborted) throw abortError(signal);
  const run = startControl(signal, onProgress);
  let ok = false;
  try {
    const out = await runJob(signal, () => jobs.optimize(run.control, gif, ...args));
    ok = true;
    return out;
  } finally {
    run.end(ok);
  }
}

/**
 * The promise twin of gifsmith/animation's composeFrames: an async iterable of the same frames.
 * Each step decodes and composes one frame on another thread and copies its picture out there.
 * The GIF is copied and its header read at the first step; an argument or stream the
 * synchronous twin refuses rejects that step.
 */
async function* composeFrames(gif, options) {
  const what = 'composeFrames';
  if (!(gif instanceof Uint8Array)) throw invalidArg(`${what}: the GIF must be a Uint8Array or Buffer, got ${describe(gif)}`);
  const { signal, onProgress, rest } = asyncOptions(options, ['memoryLimit'], what);
  const limit = memoryLimitOf(rest, what);
  if (signal?.aborted) throw abortError(signal);
  const composer = new engine.FrameComposer(gif, limit);
  const { width, height } = composer;
  const run = startControl(signal, onProgress);
  try {
    for (;;) {
      const rgba = await runJob(signal, () => jobs.composeNext(run.control, composer));
      if (rgba === null) break;
      const index = composer.index;
      run.report(index + 1, undefined);
      yield { rgba, width, height, delay: composer.delay, index };
    }
  } finally {
    run.end(false);
  }
}

module.exports = { composeFrames, encodeAnimation, probe, quantize, optimize };
