'use strict';
// A one-line progress bar on stderr, drawn only when stderr is a terminal (so nothing lands in
// logs or pipes), redrawn at most ten times a second, and erased when the work is done.
function progress(label, total, stream = process.stderr) {
  if (!stream.isTTY || !(total > 1)) return { tick() {}, done() {} };
  let count = 0;
  let last = 0;
  const draw = () => {
    const columns = Math.max(10, Math.min(40, (stream.columns || 80) - label.length - 20));
    const filled = Math.round((count / total) * columns);
    stream.write(`\r${label} [${'#'.repeat(filled)}${'-'.repeat(columns - filled)}] ${count}/${total}`);
  };
  return {
    tick(n = 1) {
      count = Math.min(total, count + n);
      const now = Date.now();
      if (now - last >= 100 || count === total) {
        last = now;
        draw();
      }
    },
    done() {
      stream.write('\r\x1b[K');
    },
  };
}

module.exports = { progress };
