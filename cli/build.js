'use strict';
// gifsmith build: builds the addon from source in the installed package (scripts/build.js), for
// platforms the package ships no binary for, or to build with this machine's compiler.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { parse } = require('./args');
const { usageError, CliError } = require('./errors');

const help = `usage: gifsmith build [--debug]

Builds the native addon from the sources in the package, into build/Release/gifsmith.node
(build/Debug with --debug), which require('gifsmith') then uses before any prebuilt binary.
Needs Node.js 20 or later, CMake 3.20 or later, make and a C++20 compiler (g++ 10+ or
clang 12+); nothing is downloaded.

  --debug     a Debug build
  -h, --help  this help`;

function run(argv, io) {
  const { values, positionals } = parse('build', argv, { options: { debug: { type: 'boolean' } } });
  if (values.help) return io.out(help);
  if (positionals.length) throw usageError(`build: unexpected argument '${positionals[0]}'`);
  const root = path.resolve(__dirname, '..');
  const script = path.join(root, 'scripts', 'build.js');
  const r = spawnSync(process.execPath, [script, ...(values.debug ? ['--debug'] : [])], { stdio: 'inherit', cwd: root });
  if (r.error) throw new CliError(`build: could not run ${script}: ${r.error.message}`);
  if (r.status !== 0) throw new CliError('build: the build failed (its output is above)');
  return 0;
}

module.exports = { summary: 'build the native addon from source (needs CMake and a C++20 compiler)', help, run };
