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
//   node scripts/build.js --cpp-tests  Release build with the C++ unit tests, then runs them
const { spawnSync } = require('child_process');
const path = require('path');
const os = require('os');

const root = path.resolve(__dirname, '..');
const args = new Set(process.argv.slice(2));
const asan = args.has('--asan');
const debug = asan || args.has('--debug');
const cppTests = args.has('--cpp-tests');

function run(cmd, cmdArgs) {
  const r = spawnSync(cmd, cmdArgs, { stdio: 'inherit', cwd: root });
  if (r.error) {
    console.error(`gifsmith: could not run ${cmd}: ${r.error.message}`);
    console.error('gifsmith: the build needs CMake 3.20 or later and a C++20 compiler.');
    process.exit(1);
  }
  if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);
}

const headers = path.join(path.dirname(require.resolve('node-api-headers/package.json')), 'include');
const tree = path.join(root, 'build', asan ? 'tree-asan' : debug ? 'tree-debug' : 'tree-release');
const config = debug ? 'Debug' : 'Release';
const configure = [
  '-S', root, '-B', tree,
  `-DCMAKE_BUILD_TYPE=${config}`,
  `-DNODE_API_HEADERS_DIR=${headers}`,
  `-DGIFSMITH_ADDON_DIR=${path.join(root, 'build', config)}`,
  `-DGIFSMITH_SANITIZE=${asan ? 'ON' : 'OFF'}`,
  `-DGIFSMITH_CPP_TESTS=${cppTests || asan ? 'ON' : 'OFF'}`,
];
run('cmake', configure);
run('cmake', ['--build', tree, '--parallel', String(Math.max(1, Math.min(4, os.cpus().length)))]);
if (cppTests) run('ctest', ['--test-dir', tree, '--output-on-failure']);
