#!/usr/bin/env node
'use strict';
// Builds the addon with CMake. Nothing is downloaded: the Node-API headers come from the
// npm package node-api-headers, and the addon resolves the Node-API symbols from the
// running node binary at load time.
//
//   node scripts/build.js              Release build  -> build/Release/gifsmith.node
//   node scripts/build.js --debug      Debug build    -> build/Debug/gifsmith.node
//   node scripts/build.js --asan       Debug build with AddressSanitizer and
//                                      UndefinedBehaviorSanitizer -> build/Debug/gifsmith.node
//   node scripts/build.js --cpp-tests  Release build with the C++ unit tests (test/cpp), then
//                                      runs them; says so and stops when there are none
//   node scripts/build.js --probe      the test-only addon of test/probe -> build/probe/probe.node
//   node scripts/build.js --werror     with any of the builds but --probe: compiler warnings
//                                      are errors
//
// GIFSMITH_JOBS sets the number of parallel compile jobs (default: the CPU count, at most 4).
// GIFSMITH_WERROR=1 does what --werror does (CI sets it, so that the builds npm runs for it,
// npm ci included, fail on a warning); without it warnings are only shown.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const os = require('os');

const root = path.resolve(__dirname, '..');
const args = new Set(process.argv.slice(2));
const asan = args.has('--asan');
const debug = asan || args.has('--debug');
const cppTests = args.has('--cpp-tests');
const probe = args.has('--probe');
const werror = args.has('--werror') || process.env.GIFSMITH_WERROR === '1';
const jobs = String(Number(process.env.GIFSMITH_JOBS) || Math.max(1, Math.min(4, os.cpus().length)));

function run(cmd, cmdArgs) {
  const r = spawnSync(cmd, cmdArgs, { stdio: 'inherit', cwd: root });
  if (r.error) {
    console.error(`gifsmith: could not run ${cmd}: ${r.error.message}`);
    console.error('gifsmith: the build needs CMake 3.20 or later and a C++20 compiler.');
    process.exit(1);
  }
  if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);
}

function haveCppTests() {
  const dir = path.join(root, 'test', 'cpp');
  return fs.existsSync(dir) && fs.readdirSync(dir).some((name) => name.endsWith('.cpp'));
}

const headers = path.join(path.dirname(require.resolve('node-api-headers/package.json')), 'include');

if (probe) {
  const tree = path.join(root, 'build', 'tree-probe');
  run('cmake', [
    '-S', path.join(root, 'test', 'probe'), '-B', tree,
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_API_HEADERS_DIR=${headers}`,
    `-DPROBE_OUTPUT_DIR=${path.join(root, 'build', 'probe')}`,
  ]);
  run('cmake', ['--build', tree, '--parallel', jobs]);
  process.exit(0);
}

if (cppTests && !haveCppTests()) {
  console.log('gifsmith: no C++ unit tests (test/cpp/*.cpp) yet; nothing to run.');
  process.exit(0);
}

const tree = path.join(root, 'build', asan ? 'tree-asan' : debug ? 'tree-debug' : 'tree-release');
const config = debug ? 'Debug' : 'Release';
const configure = [
  '-S', root, '-B', tree,
  `-DCMAKE_BUILD_TYPE=${config}`,
  `-DNODE_API_HEADERS_DIR=${headers}`,
  `-DGIFSMITH_ADDON_DIR=${path.join(root, 'build', config)}`,
  `-DGIFSMITH_SANITIZE=${asan ? 'ON' : 'OFF'}`,
  `-DGIFSMITH_WERROR=${werror ? 'ON' : 'OFF'}`,
  // The sanitizer build also builds the C++ unit tests, sanitized, when there are any.
  `-DGIFSMITH_CPP_TESTS=${(cppTests || asan) && haveCppTests() ? 'ON' : 'OFF'}`,
];
run('cmake', configure);
run('cmake', ['--build', tree, '--parallel', jobs]);
if (cppTests) run('ctest', ['--test-dir', tree, '--output-on-failure']);
