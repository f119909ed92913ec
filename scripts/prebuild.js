#!/usr/bin/env node
'use strict';
// Builds the addon that ships in the npm package, from scratch, and checks it:
//   prebuilds/linux-x64/gifsmith.glibc.node  (baseline x86-64, glibc 2.28 or later)
// with CMake's GIFSMITH_PREBUILD settings (static C++ runtime, two exported symbols, stripped,
// no build paths), then runs scripts/check-prebuild.sh on it. npm runs this before packing
// (prepack), so a tarball always holds a binary built from the sources beside it.
//
//   node scripts/prebuild.js           (npm run build:prebuilt)
//
// Everything it prints goes to stderr, so that `npm pack` still prints only the tarball's name
// on stdout. GIFSMITH_JOBS sets the number of parallel compile jobs (default: at most 4).
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '..');
const jobs = String(Number(process.env.GIFSMITH_JOBS) || Math.max(1, Math.min(4, os.cpus().length)));
const headers = path.join(path.dirname(require.resolve('node-api-headers/package.json')), 'include');

const targets = {
  x64: { folder: 'linux-x64', cmake: [] },
};

function run(cmd, args) {
  const r = spawnSync(cmd, args, { stdio: ['ignore', 2, 2], cwd: root });
  if (r.error || r.status !== 0) {
    console.error(`prebuild: ${cmd} ${args.join(' ')} failed${r.error ? `: ${r.error.message}` : ''}`);
    process.exit(1);
  }
}

if (process.platform !== 'linux') {
  console.error('prebuild: the shipped binaries are built on Linux (glibc); nothing to do here.');
  process.exit(1);
}

for (const [arch, target] of Object.entries(targets)) {
  const tree = path.join(root, 'build', `tree-prebuild-${arch}`);
  const outDir = path.join(root, 'build', `prebuild-${arch}`);
  // From scratch every time: a cached configuration could carry settings of an earlier build.
  fs.rmSync(tree, { recursive: true, force: true });
  fs.rmSync(outDir, { recursive: true, force: true });
  run('cmake', [
    '-S', root, '-B', tree,
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_API_HEADERS_DIR=${headers}`,
    `-DGIFSMITH_ADDON_DIR=${outDir}`,
    '-DGIFSMITH_PREBUILD=ON',
    ...target.cmake,
  ]);
  run('cmake', ['--build', tree, '--parallel', jobs, '--target', 'gifsmith_addon']);
  const dest = path.join(root, 'prebuilds', target.folder, 'gifsmith.glibc.node');
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  fs.copyFileSync(path.join(outDir, 'gifsmith.node'), dest);
  run('bash', [path.join(root, 'scripts', 'check-prebuild.sh'), dest]);
}
