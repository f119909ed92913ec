'use strict';
// The hand-written declarations (index.d.ts, animation.d.ts) against a program that uses the
// whole API, compiled with tsc --noEmit: a declaration that is missing, too loose (an
// `@ts-expect-error` line that no longer errs) or wrong fails here.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

function findTsc() {
  try {
    return require.resolve('typescript/bin/tsc', { paths: [root] });
  } catch {
    return null;
  }
}

const tsc = findTsc();

test('the type declarations compile against test/types, and wrong uses stay errors', {
  skip: tsc ? false : 'typescript is not installed (npm install brings it as a devDependency)',
}, () => {
  const r = spawnSync(process.execPath, [tsc, '-p', path.join(root, 'test', 'types', 'tsconfig.json')], {
    cwd: root,
    encoding: 'utf8',
  });
  assert.equal(r.error, undefined);
  assert.equal(r.status, 0, `tsc failed:\n${r.stdout}${r.stderr}`);
});
