'use strict';
// Compiles the giflib helpers of bench/native/ into build/bench-native/ with the system C
// compiler, again only when a source is newer than its binary. Without a compiler or
// Debian's libgif-dev the giflib rows are skipped, and the checks fall back to omggif.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

function buildNative(root, build) {
  const src = path.join(root, 'bench', 'native');
  const out = path.join(build, 'bench-native');
  const common = path.join(src, 'common.h');
  const result = { ok: false, note: '', version: null };
  try {
    fs.mkdirSync(out, { recursive: true });
    for (const name of ['giflib_encode', 'giflib_decode']) {
      const source = path.join(src, `${name}.c`);
      const binary = path.join(out, name);
      const newest = Math.max(fs.statSync(source).mtimeMs, fs.statSync(common).mtimeMs);
      if (!fs.existsSync(binary) || fs.statSync(binary).mtimeMs < newest) {
        execFileSync('cc', ['-O2', '-std=c11', '-Wall', '-Wextra', '-o', binary, source, '-lgif'], { stdio: 'pipe' });
      }
      result[name === 'giflib_encode' ? 'encode' : 'decode'] = binary;
    }
    result.version = JSON.parse(execFileSync(result.decode, ['version'], { encoding: 'utf8' })).giflib;
    result.ok = true;
  } catch (err) {
    const detail = err.stderr ? String(err.stderr).split('\n').find((l) => /error/.test(l)) : err.message;
    result.note = `could not build the giflib helpers (needs cc and Debian's libgif-dev): ${(detail || err.message).trim()}`;
  }
  return result;
}

module.exports = { buildNative };
