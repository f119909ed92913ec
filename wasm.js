'use strict';
// gifsmith/wasm: the module built as WebAssembly (npm run build:wasm -> dist/gifsmith.wasm),
// with the same exports object as the native addon: the same names in the same order, the same
// behaviour, errors and messages. It runs on any platform Node.js runs on. The instance is made
// synchronously, so require() returns the exports directly; a call that traps is replaced by a
// fresh instance behind the same exports (wasm-host.js).
const fs = require('fs');
const path = require('path');
const emnapiCore = require('@emnapi/core');
const emnapiRuntime = require('@emnapi/runtime');
const { instantiate } = require('./wasm-host.js');

const WASM_FILE = path.join(__dirname, 'dist', 'gifsmith.wasm');

function notBuilt(cause) {
  const err = new Error(
    `gifsmith: the WebAssembly build is missing (looked for ${WASM_FILE}). ` +
      'Run `npm run build:wasm` in a clone of gifsmith; it needs clang, lld, wasi-libc and libc++-dev-wasm32.',
    { cause }
  );
  err.code = 'ERR_GIFSMITH_NOT_BUILT';
  return err;
}

let compiled;
try {
  compiled = new WebAssembly.Module(fs.readFileSync(WASM_FILE));
} catch (cause) {
  if (cause && cause.code === 'ENOENT') throw notBuilt(cause);
  const err = new Error(`gifsmith: ${WASM_FILE} failed to load: ${cause && cause.message}`, { cause });
  err.code = 'ERR_GIFSMITH_LOAD_FAILED';
  throw err;
}

// A full collection on demand, for the memory pressure the host passes on (wasm-host.js): the
// process's own gc() under --expose-gc, otherwise one taken from a context made while that flag
// is briefly set (the flag applies to contexts created while it is on, so no other gets a gc).
function collector() {
  if (typeof globalThis.gc === 'function') return globalThis.gc;
  try {
    const v8 = require('v8');
    v8.setFlagsFromString('--expose-gc');
    try {
      return require('vm').runInNewContext('gc');
    } finally {
      v8.setFlagsFromString('--no-expose-gc');
    }
  } catch {
    return undefined;
  }
}

const writeText = (fd, text) => (fd === 1 ? process.stdout : process.stderr).write(text);
const loaded = instantiate({ source: compiled, emnapiCore, emnapiRuntime, writeText, collectGarbage: collector() });

Object.defineProperty(module, 'gifsmithEngine', { value: loaded.engine });
// { size(), inUse() } of the WebAssembly heap, for the package's memory tests.
Object.defineProperty(module, 'gifsmithHeap', { value: loaded.heap });
// For the package's trap tests: trapAfterAllocations(n) and generation() (wasm-host.js).
Object.defineProperty(module, 'gifsmithTesting', { value: loaded.testing });
module.exports = loaded.exports;
