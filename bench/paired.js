'use strict';
// Two rows timed in turn, pass for pass: a native helper (giflib's, or gifsmith's decoder
// without JavaScript, in its `serve` mode) and the JavaScript row that is measured against it
// (bench/child.js --stepped). Each process does its cold run and warm-up alone, then they take turns, one timed
// pass each, the order swapped every round. On this kind of machine the speed of the whole
// machine can swing by half within seconds; two rows timed a minute apart then differ by that
// swing, while two rows timed in the same moments differ by what they do.
//
// Once both are ready, the main thread of each (the thread whose id is the process id, which
// does the work in both) is bound to the same CPU with taskset. The virtual CPUs of this
// machine do not run at one speed: two processes left to the scheduler can sit on CPUs that
// differ by a third for minutes, which turning them in time does not cancel. Threads started
// before that (the worker pool, V8's helpers) keep every CPU. Without taskset the two run
// unbound, and the result says so.
const { spawn, spawnSync } = require('child_process');
const os = require('os');

const LINE_TIMEOUT_MS = 240000; // as bench/run.js allows a row run alone
const readline = require('readline');

/** A process spoken to a line at a time: send(line), and next() for its next output line (null at its end). */
function lineProcess(cmd, args, env) {
  const proc = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr = (stderr + d).slice(-4000);
  });
  // A process that has died is reported by next() returning null; a write into its closed pipe
  // must not end the harness.
  proc.stdin.on('error', () => {});
  // A command that cannot start closes with no output, and next() then returns null.
  proc.on('error', (err) => {
    stderr += `\n${err.message}`;
  });
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  const lines = readline.createInterface({ input: proc.stdout })[Symbol.asyncIterator]();
  return {
    send: (line) => proc.stdin.write(`${line}\n`),
    // A side that sends nothing for LINE_TIMEOUT_MS is killed and read as ended: a hung process
    // fails its pair as a row run alone fails at the same limit.
    async next() {
      let timer;
      const timeout = new Promise((resolve) => {
        timer = setTimeout(() => {
          proc.kill('SIGKILL');
          resolve({ done: true });
        }, LINE_TIMEOUT_MS);
      });
      try {
        const r = await Promise.race([lines.next(), timeout]);
        return r.done ? null : r.value;
      } finally {
        clearTimeout(timer);
      }
    },
    async finish() {
      proc.stdin.end();
      const rest = [];
      for (let line; (line = await this.next()) !== null;) rest.push(line);
      return { code: await exited, lines: rest, stderr };
    },
    kill: () => proc.kill('SIGKILL'),
    pid: proc.pid,
  };
}

function failure(name, what, stderr) {
  const detail = String(stderr || '').trim().split('\n').filter(Boolean).pop();
  return new Error(`${name} ${what}${detail ? `: ${detail}` : ''}`);
}

async function ready(p, name) {
  const line = await p.next();
  if (line !== 'ready') {
    const { stderr } = await p.finish();
    throw failure(name, 'did not start', stderr);
  }
}

/** Binds the thread `tid` to `cpu`; false when taskset is missing or refuses. */
function bindThread(tid, cpu) {
  const r = spawnSync('taskset', ['-p', '-c', String(cpu), String(tid)], { stdio: 'ignore' });
  return r.status === 0;
}

/**
 * Runs both sides and returns { results: [first JSON, second JSON], cpu }: each side's last
 * output line parsed (its median over its own passes), and the CPU both main threads were
 * bound to (null when they could not be). `sides` are { name, cmd, args, env }; `reps` is
 * [minimum, maximum, budget in ms] per side, as for a row on its own. Throws when a side fails.
 */
async function runPaired(sides, [minReps, maxReps, budgetMs]) {
  const procs = [];
  try {
    for (const side of sides) {
      const p = lineProcess(side.cmd, side.args, side.env);
      procs.push(p);
      await ready(p, side.name);
    }
    // The last CPU: the first ones take more of the system's interrupts.
    let cpu = os.cpus().length - 1;
    if (!procs.every((p) => bindThread(p.pid, cpu))) cpu = null;
    const spent = sides.map(() => 0);
    const count = sides.map(() => 0);
    const more = () => count.every((n) => n < maxReps) && count.some((n, i) => n < minReps || spent[i] < budgetMs);
    for (let round = 0; more(); round++) {
      const order = round % 2 ? [1, 0] : [0, 1];
      for (const i of order) {
        procs[i].send('run');
        const line = await procs[i].next();
        const ms = Number(line);
        if (line === null || !Number.isFinite(ms)) {
          const { stderr } = await procs[i].finish();
          throw failure(sides[i].name, 'stopped', stderr);
        }
        spent[i] += ms;
        count[i]++;
      }
    }
    const out = [];
    for (let i = 0; i < procs.length; i++) {
      procs[i].send('end');
      const { code, lines, stderr } = await procs[i].finish();
      if (code !== 0 || !lines.length) throw failure(sides[i].name, `exited with ${code}`, stderr);
      out.push(JSON.parse(lines[lines.length - 1]));
    }
    return { results: out, cpu };
  } catch (err) {
    for (const p of procs) p.kill();
    throw err;
  }
}

module.exports = { runPaired };
