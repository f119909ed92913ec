'use strict';
// Loads the compiled addon and hands out its exports object itself, so that the names and
// their order are exactly the addon's.
//
// Where it looks, first match wins:
//   1. the file named by the environment variable GIFSMITH_ADDON, when it is set (for
//      development builds kept elsewhere; a set but missing path is an error, not a fallback);
//   2. build/Release/gifsmith.node (npm install, npm run build);
//   3. build/Debug/gifsmith.node (npm run build:debug, npm run build:asan).
const path = require('path');
const fs = require('fs');

const NOT_BUILT = 'ERR_GIFSMITH_NOT_BUILT';
const NEEDS = 'The build needs Node.js 20 or later, CMake 3.20 or later and a C++20 compiler (g++ 10+ or clang 12+); nothing is downloaded.';

function notBuilt(message) {
  const err = new Error(message);
  err.code = NOT_BUILT;
  return err;
}

function findAddon() {
  const fromEnv = process.env.GIFSMITH_ADDON;
  if (fromEnv) {
    const file = path.resolve(fromEnv);
    if (fs.existsSync(file)) return file;
    throw notBuilt(
      `gifsmith: GIFSMITH_ADDON is set to ${fromEnv}, but there is no file at ${file}. ` +
        'Build it, point GIFSMITH_ADDON at an existing gifsmith.node, or unset it to use the build in ' +
        `${path.join(__dirname, 'build')}.`
    );
  }
  const candidates = [
    path.join(__dirname, 'build', 'Release', 'gifsmith.node'),
    path.join(__dirname, 'build', 'Debug', 'gifsmith.node'),
  ];
  for (const candidate of candidates) {
    if (fs.existsSync(candidate)) return candidate;
  }
  throw notBuilt(
    `gifsmith: the native addon is not built (looked for ${candidates.join(' and ')}). ` +
      `Run \`npm install\` in the project that depends on gifsmith, or \`npm run build\` in ${__dirname}. ${NEEDS}`
  );
}

const addon = require(findAddon());

// The addon's entry point also attaches, as one non-enumerable property, the engine classes that
// only the package's own entries (gifsmith/animation and the like) use. It is taken off the
// exports object here, so the main entry's exports are exactly the documented ones, and kept on
// this module's record, where engine.js finds it.
const ENGINE_PROPERTY = '__gifsmithEngine';
Object.defineProperty(module, 'gifsmithEngine', { value: addon[ENGINE_PROPERTY] });
delete addon[ENGINE_PROPERTY];

module.exports = addon;
