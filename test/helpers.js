'use strict';
// Shared by the test files: the module under test, the test-only probe addon, and one way
// of checking a thrown error.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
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

let probe;
// The test-only addon of test/probe: members of every value kind and two small classes,
// built from the same binding sources as the module. Built (incrementally) on first use.
function loadProbe() {
  if (probe) return probe;
  const env = { ...process.env };
  delete env.LD_PRELOAD; // a sanitizer run preloads its runtime; the compilers need not
  const r = spawnSync(process.execPath, [path.join(root, 'scripts', 'build.js'), '--probe'], {
    cwd: root,
    env,
    encoding: 'utf8',
  });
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
