'use strict';
// Shared by the test files: the module under test, the test-only probe addon, and one way
// of checking a thrown error.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const gif = require(root);

// Asserts that fn throws an Error (never a TypeError or RangeError made by us) with exactly
// this message and code; `code: undefined` asserts that the error has no code property.
// `what` names the case in a failure report.
function throwsWith(fn, { message, code }, what = '') {
  const at = what ? ` (${what})` : '';
  let thrown;
  try {
    fn();
  } catch (e) {
    thrown = e;
  }
  assert.ok(thrown !== undefined, `expected a throw with ${String(message)}${at}`);
  assert.ok(thrown instanceof Error, `an Error is thrown${at}`);
  assert.equal(Object.getPrototypeOf(thrown), Error.prototype, `a plain Error, not a subclass${at}`);
  if (message instanceof RegExp) assert.match(thrown.message, message, what);
  else assert.equal(thrown.message, message, what);
  if (code === undefined) assert.ok(!('code' in thrown), `no code property, got ${thrown.code}${at}`);
  else assert.equal(thrown.code, code, what);
  return thrown;
}

// node --test runs the test files in parallel processes; those that use the probe build it
// one at a time, behind a lock file that holds the builder's pid (a lock left by a process
// that died is taken over).
function withBuildLock(fn) {
  const lock = path.join(root, 'build', 'probe.lock');
  fs.mkdirSync(path.dirname(lock), { recursive: true });
  const nap = new Int32Array(new SharedArrayBuffer(4));
  const deadline = Date.now() + 10 * 60 * 1000;
  for (;;) {
    try {
      fs.writeFileSync(lock, String(process.pid), { flag: 'wx' });
      break;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
      const holder = Number(fs.readFileSync(lock, 'utf8')) || 0;
      let alive = holder > 0;
      try {
        if (alive) process.kill(holder, 0);
      } catch {
        alive = false;
      }
      if (!alive && holder > 0) fs.rmSync(lock, { force: true });
      if (Date.now() > deadline) throw new Error(`waited too long for ${lock}`);
      Atomics.wait(nap, 0, 0, 50);
    }
  }
  try {
    return fn();
  } finally {
    fs.rmSync(lock, { force: true });
  }
}

let probe;
// The test-only addon of test/probe: members of every value kind and two small classes,
// built from the same binding sources as the module. Built (incrementally) on first use.
function loadProbe() {
  if (probe) return probe;
  const env = { ...process.env };
  delete env.LD_PRELOAD; // a sanitizer run preloads its runtime; the compilers need not
  const r = withBuildLock(() =>
    spawnSync(process.execPath, [path.join(root, 'scripts', 'build.js'), '--probe'], {
      cwd: root,
      env,
      encoding: 'utf8',
    }),
  );
  if (r.status !== 0) throw new Error(`building the probe addon failed:\n${r.stdout}\n${r.stderr}`);
  probe = require(path.join(root, 'build', 'probe', 'probe.node'));
  return probe;
}

// The classes that are not built yet are absent from the exports; tests that need one are
// skipped with this reason.
function missing(...names) {
  const absent = names.filter((n) => typeof gif[n] !== 'function');
  return absent.length ? `${absent.join(', ')} not exported by this build` : false;
}

module.exports = { gif, root, throwsWith, loadProbe, missing };
