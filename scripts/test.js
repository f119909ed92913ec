#!/usr/bin/env node
'use strict';
// npm test: runs node --test over test/*.test.js (extra arguments are passed on, e.g.
// `npm test -- --test-name-pattern=corpus`). Before that it says, once, which shared test data
// it could not find, since the tests that need it are skipped and a skipped test is easy to miss
// in a long report:
//   GIFSMITH_CORPUS      the GIF corpus with its expected.json (default ../shared/corpus or
//                        ../../shared/corpus from the repository)
//   GIFSMITH_IMAGES_DIR  the reference photographs, astronaut.png and others (default
//                        ../shared/images or ../../shared/images)
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const shared = (name) => [path.resolve(root, '..', 'shared', name), path.resolve(root, '..', '..', 'shared', name)];
const data = [
  { variable: 'GIFSMITH_CORPUS', what: 'the shared GIF corpus is', marker: 'expected.json', places: shared('corpus') },
  { variable: 'GIFSMITH_IMAGES_DIR', what: 'the reference photographs are', marker: 'astronaut.png', places: shared('images') },
];
for (const { variable, what, marker, places } of data) {
  const candidates = process.env[variable] ? [process.env[variable]] : places;
  if (candidates.some((dir) => fs.existsSync(path.join(dir, marker)))) continue;
  console.error(
    `npm test: ${what} not there (no ${marker} in ${candidates.join(' or ')}); ` +
      `the tests that need it are skipped. Set ${variable} to its folder to run them.`
  );
}

const files = fs.readdirSync(path.join(root, 'test')).filter((f) => f.endsWith('.test.js')).sort().map((f) => path.join('test', f));
const r = spawnSync(process.execPath, ['--test', ...process.argv.slice(2), ...files], { stdio: 'inherit', cwd: root });
process.exitCode = r.status === null ? 1 : r.status;
