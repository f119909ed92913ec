'use strict';
// The gifsmith/promises figures of `npm run bench` (also `node bench/async.js` alone), each a
// ratio measured in this one run, side by side:
//   - the largest event-loop delay (perf_hooks.monitorEventLoopDelay) while the promise
//     encodeAnimation encodes 100 photo-like 512x512 frames, against the synchronous call;
//   - encodeAnimation of those frames with 8 threads against 1 thread (bytes compared);
//   - eight concurrent promise encodes of 20 frames (threads: 1) against the same eight
//     awaited one after another.
// BENCH_ASYNC_FRAMES=N shortens the runs (N frames instead of 100, N / 5 for the concurrent one).
const { monitorEventLoopDelay, performance } = require('node:perf_hooks');
const path = require('node:path');

const ROOT = path.resolve(process.env.GIFSMITH_DIR || path.join(__dirname, '..'));
const SIZE = 512;

// Photo-like: smooth colour fields with grain, drifting a few pixels a frame, so that every
// frame changes nearly everywhere and has far more than 256 colours (NeuQuant at speed 10).
function photoFrames(count, seed = 7) {
  let s = seed;
  const frames = [];
  for (let i = 0; i < count; i++) {
    const rgba = Buffer.alloc(SIZE * SIZE * 4);
    for (let y = 0; y < SIZE; y++) {
      for (let x = 0; x < SIZE; x++) {
        s = (s * 1103515245 + 12345) >>> 0;
        const grain = (s >>> 27) - 16;
        const u = x + i * 3, v = y + i * 2;
        const o = (y * SIZE + x) * 4;
        rgba[o] = 128 + 90 * Math.sin(u / 61) + grain;
        rgba[o + 1] = 128 + 90 * Math.sin(v / 47 + u / 150) + grain;
        rgba[o + 2] = 128 + 90 * Math.cos((u + v) / 83) + grain;
        rgba[o + 3] = 255;
      }
    }
    frames.push({ rgba, delay: 4 });
  }
  return frames;
}

async function measureAsync(lib) {
  const { encodeAnimation: encodeSync } = require(path.join(ROOT, 'animation.js'));
  const { encodeAnimation } = require(path.join(ROOT, 'promises.js'));
  const count = Number(process.env.BENCH_ASYNC_FRAMES) || 100;
  const frames = photoFrames(count);
  const options = { width: SIZE, height: SIZE, speed: 10 };
  const rows = [];

  // Event-loop delay: a 1 ms timer keeps the loop busy enough to be measured.
  const delayWhile = async (work) => {
    const h = monitorEventLoopDelay({ resolution: 1 });
    const tick = setInterval(() => {}, 1);
    h.enable();
    // The monitor's timer starts with the next turn of the loop; the work starts after it.
    await new Promise((r) => setTimeout(r, 20));
    await work();
    await new Promise((r) => setTimeout(r, 5));
    h.disable();
    clearInterval(tick);
    return h.max / 1e6;
  };
  const asyncDelay = await delayWhile(() => encodeAnimation(frames, options));
  const syncDelay = await delayWhile(async () => encodeSync(frames, options));
  rows.push({ what: `largest event-loop delay, ${count} frames ${SIZE}x${SIZE}: promise vs synchronous`,
    value: `${asyncDelay.toFixed(1)} ms vs ${syncDelay.toFixed(0)} ms`, ratio: asyncDelay / syncDelay, target: 'at most 10 ms' });

  // Threads: the same call with 1 and with 8 threads, best of two each.
  const timed = (threads) => {
    let best = Infinity, gif = null;
    for (let r = 0; r < 2; r++) {
      const t = performance.now();
      gif = encodeSync(frames, { ...options, threads });
      best = Math.min(best, performance.now() - t);
    }
    return { ms: best, gif };
  };
  const one = timed(1);
  const eight = timed(8);
  rows.push({ what: `encodeAnimation ${count} frames, 8 threads vs 1 (${eight.gif.equals(one.gif) ? 'identical bytes' : 'BYTES DIFFER'})`,
    value: `${eight.ms.toFixed(0)} ms vs ${one.ms.toFixed(0)} ms`, ratio: one.ms / eight.ms, target: 'at least 5x' });

  // Concurrency: eight promise encodes at once against eight in turn.
  const small = frames.slice(0, Math.max(1, Math.round(count / 5)));
  const small1 = { ...options, threads: 1 };
  let t = performance.now();
  for (let i = 0; i < 8; i++) await encodeAnimation(small, small1);
  const serial = performance.now() - t;
  t = performance.now();
  await Promise.all(Array.from({ length: 8 }, () => encodeAnimation(small, small1)));
  const together = performance.now() - t;
  rows.push({ what: `eight promise encodes of ${small.length} frames (threads: 1) at once vs one after another`,
    value: `${together.toFixed(0)} ms vs ${serial.toFixed(0)} ms`, ratio: together / serial, target: 'at most 0.33' });
  return rows;
}

function print(rows) {
  const threadpool = process.env.UV_THREADPOOL_SIZE || '4 (default)';
  console.log(`\ngifsmith/promises (UV_THREADPOOL_SIZE ${threadpool})`);
  for (const r of rows) console.log(`  ${r.what}: ${r.value}, ratio ${r.ratio.toFixed(3)} (target ${r.target})`);
  return rows;
}

module.exports = { measureAsync, print };

if (require.main === module) measureAsync().then(print);
