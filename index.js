'use strict';
// Loads the compiled addon. The build leaves it in build/Release (or build/Debug for a
// debug or sanitizer build).
const path = require('path');
const fs = require('fs');

function findAddon() {
  const candidates = [];
  if (process.env.GIFSMITH_ADDON) candidates.push(path.resolve(process.env.GIFSMITH_ADDON));
  candidates.push(path.join(__dirname, 'build', 'Release', 'gifsmith.node'));
  candidates.push(path.join(__dirname, 'build', 'Debug', 'gifsmith.node'));
  for (const candidate of candidates) {
    if (fs.existsSync(candidate)) return candidate;
  }
  const err = new Error(
    'gifsmith: the native addon is not built. Run `npm install` (or `npm run build`) in ' +
      __dirname + '; the build needs CMake 3.20 or later and a C++20 compiler (g++ 10+ or clang 12+).'
  );
  err.code = 'ERR_GIFSMITH_NOT_BUILT';
  throw err;
}

module.exports = require(findAddon());
