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
  const headers = ['common.h', 'giflib_writer.h', 'timed_runs.h'].map((h) => path.join(src, h));
  const result = { ok: false, note: '', version: null };
  try {
    fs.mkdirSync(out, { recursive: true });
    for (const name of ['giflib_encode', 'giflib_encode_rgba', 'giflib_decode']) {
      const source = path.join(src, `${name}.c`);
      const binary = path.join(out, name);
      const newest = Math.max(fs.statSync(source).mtimeMs, ...headers.map((h) => fs.statSync(h).mtimeMs));
      if (!fs.existsSync(binary) || fs.statSync(binary).mtimeMs < newest) {
        execFileSync('cc', ['-O2', '-std=c11', '-Wall', '-Wextra', '-o', binary, source, '-lgif'], { stdio: 'pipe' });
      }
      result[{ giflib_encode: 'encode', giflib_encode_rgba: 'encodeRgba', giflib_decode: 'decode' }[name]] = binary;
    }
    result.version = JSON.parse(execFileSync(result.decode, ['version'], { encoding: 'utf8' })).giflib;
    result.ok = true;
    result.ours = buildOurs(root, build, out);
  } catch (err) {
    const detail = err.stderr ? String(err.stderr).split('\n').find((l) => /error/.test(l)) : err.message;
    result.note = `could not build the giflib helpers (needs cc and Debian's libgif-dev): ${(detail || err.message).trim()}`;
  }
  return result;
}

/**
 * gifsmith's decoder without JavaScript (bench/native/gifsmith_decode.cpp) over the core
 * library of the Release build. Returns { path } or { note } when it cannot be built.
 */
function buildOurs(root, build, out) {
  const source = path.join(root, 'bench', 'native', 'gifsmith_decode.cpp');
  const library = path.join(build, 'tree-release', 'libgifsmith_core.a');
  const binary = path.join(out, 'gifsmith_decode');
  if (!fs.existsSync(library)) return { note: `no core library at ${library} (npm run build)` };
  try {
    const headers = ['common.h', 'timed_runs.h'].map((h) => path.join(root, 'bench', 'native', h));
    const newest = Math.max(...[source, library, ...headers].map((f) => fs.statSync(f).mtimeMs));
    if (!fs.existsSync(binary) || fs.statSync(binary).mtimeMs < newest) {
      execFileSync('c++', ['-O3', '-DNDEBUG', '-std=c++20', `-I${path.join(root, 'src')}`, `-I${path.join(root, 'bench', 'native')}`,
        '-o', binary, source, library], { stdio: 'pipe' });
    }
    return { path: binary };
  } catch (err) {
    const detail = err.stderr ? String(err.stderr).split('\n').find((l) => /error/.test(l)) : err.message;
    return { note: `could not build bench/native/gifsmith_decode.cpp: ${(detail || err.message).trim()}` };
  }
}

module.exports = { buildNative };
