#!/usr/bin/env node
'use strict';
// Builds the module as WebAssembly: the same C++ sources (src/core, src/napi) and the same
// binding, compiled by clang for wasm32-wasi against wasi-libc and LLVM's libc++, with emnapi
// (the npm package `emnapi`) as the Node-API underneath. Writes
//   dist/gifsmith.wasm   the module (SIMD128, no threads, no C++ exceptions)
//   dist/wasm-runtime.mjs  emnapi's loader and runtime and wasm-host.js as one ES module, for the
//                          browser entry (wasm.browser.mjs)
//
// Needs clang, lld, wasi-libc and libc++-dev-wasm32 (Debian's package names). Objects go to
// build/wasm and are rebuilt when their source or any header is newer. GIFSMITH_JOBS sets the
// number of parallel compiles (default: the CPU count, at most 4); WASM_CXX names the compiler
// (default clang++).
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const os = require('os');

const root = path.resolve(__dirname, '..');
const objDir = path.join(root, 'build', 'wasm');
const outDir = path.join(root, 'dist');
const cxx = process.env.WASM_CXX || 'clang++';
const jobs = Number(process.env.GIFSMITH_JOBS) || Math.max(1, Math.min(4, os.cpus().length));
const emnapiDir = path.dirname(require.resolve('emnapi/package.json'));
const sysroot = process.env.WASI_SYSROOT || '/usr';

function fail(message) {
  console.error(`gifsmith: ${message}`);
  process.exit(1);
}

function sourcesUnder(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourcesUnder(file));
    else if (entry.name.endsWith('.cpp')) out.push(file);
  }
  return out;
}

function newestHeader(dir) {
  let newest = 0;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) newest = Math.max(newest, newestHeader(file));
    else if (entry.name.endsWith('.h')) newest = Math.max(newest, fs.statSync(file).mtimeMs);
  }
  return newest;
}

// Engines that run this build: Node.js 20 and later, and browsers from 2023 on (Chrome 91,
// Firefox 89, Safari 16.4). All of them have SIMD128, bulk memory, sign extension, non-trapping
// float conversion and mutable globals, so there is one build with all of them.
const features = ['-msimd128', '-mbulk-memory', '-msign-ext', '-mnontrapping-fptoint', '-mmutable-globals'];
const compileFlags = [
  '--target=wasm32-wasi', `--sysroot=${sysroot}`, '-std=c++20', '-O3', '-DNDEBUG',
  '-fno-exceptions', '-fvisibility=hidden', ...features,
  '-Wall', '-Wextra', '-Wno-unused-parameter', '-Werror=return-type',
  '-DNAPI_VERSION=8', '-DBUILDING_NODE_EXTENSION',
  '-I', path.join(root, 'src'), '-I', path.join(emnapiDir, 'include', 'node'),
];
const linkFlags = [
  '--target=wasm32-wasi', `--sysroot=${sysroot}`, '-mexec-model=reactor', ...features,
  '-L', path.join(emnapiDir, 'lib', 'wasm32-wasi'),
  // 16 MiB to start; the heap grows on demand up to the 4 GiB a 32-bit address space has.
  '-Wl,--initial-memory=16777216', '-Wl,--max-memory=4294967296',
  // malloc, free and gifsmith_heap_in_use are exported by src/wasm/heap.cpp, which counts them.
  '-Wl,--export=napi_register_wasm_v1',
  '-Wl,--export-if-defined=node_api_module_get_api_version_v1',
  // The loader resets the stack pointer after an out-of-memory unwind (src/wasm/heap.cpp).
  '-Wl,--export=__stack_pointer',
  '-Wl,--import-undefined', '-Wl,--export-table', '-Wl,--strip-all', '-Wl,--gc-sections',
];

// The binding's calling frames (src/napi) are many small template instances that run once per
// call, not per pixel: compiled for size they take about a sixth less room in the module, at no measurable
// cost to any call. The core's loops keep -O3.
const bindingDir = path.join(root, 'src', 'napi') + path.sep;
function optimisationFor(source) {
  return source.startsWith(bindingDir) ? ['-Oz'] : [];
}

function compile(source, object) {
  return new Promise((resolve, reject) => {
    const flags = [...compileFlags, ...optimisationFor(source)];
    const child = spawn(cxx, [...flags, '-c', source, '-o', object], { stdio: 'inherit', cwd: root });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${path.relative(root, source)} did not compile`))));
  });
}

async function main() {
  const probe = spawnSync(cxx, ['--target=wasm32-wasi', '--version'], { encoding: 'utf8' });
  if (probe.error) {
    fail(`could not run ${cxx}: ${probe.error.message}. The WebAssembly build needs clang, lld, wasi-libc and ` +
      'libc++-dev-wasm32 (apt-get install clang lld wasi-libc libc++-dev-wasm32 libclang-rt-dev-wasm32).');
  }
  const sources = [
    ...sourcesUnder(path.join(root, 'src', 'core')),
    ...sourcesUnder(path.join(root, 'src', 'napi')),
    ...sourcesUnder(path.join(root, 'src', 'wasm')),
  ];
  fs.mkdirSync(objDir, { recursive: true });
  fs.mkdirSync(outDir, { recursive: true });
  const headers = Math.max(newestHeader(path.join(root, 'src')), fs.statSync(__filename).mtimeMs);
  const objects = sources.map((source) => path.join(objDir, path.relative(path.join(root, 'src'), source).replace(/[\\/]/g, '_') + '.o'));
  const stale = sources
    .map((source, i) => ({ source, object: objects[i] }))
    .filter(({ source, object }) => {
      if (!fs.existsSync(object)) return true;
      const built = fs.statSync(object).mtimeMs;
      return built < fs.statSync(source).mtimeMs || built < headers;
    });
  let next = 0;
  let failed = null;
  const worker = async () => {
    while (next < stale.length && !failed) {
      const { source, object } = stale[next++];
      try {
        await compile(source, object);
      } catch (err) {
        failed = err;
      }
    }
  };
  await Promise.all(Array.from({ length: jobs }, worker));
  if (failed) fail(failed.message);

  const wasm = path.join(outDir, 'gifsmith.wasm');
  const link = spawnSync(cxx, [...linkFlags, ...objects, '-lemnapi', '-o', wasm], { stdio: 'inherit', cwd: root });
  if (link.status !== 0) fail('linking the WebAssembly module failed');
  writeBrowserRuntime(path.join(outDir, 'wasm-runtime.mjs'));
  console.log(`gifsmith: ${path.relative(root, wasm)} (${fs.statSync(wasm).size} bytes)`);
}

// emnapi ships UMD bundles that need nothing else; they and wasm-host.js (written to need no
// require) are wrapped here into one ES module, so that a browser loads the entry with no bundler
// and no import map.
function writeBrowserRuntime(file) {
  // The packages export no subpaths; their folders are found from their main files.
  const dirOf = (name) => {
    let dir = path.dirname(require.resolve(name));
    while (!fs.existsSync(path.join(dir, 'package.json'))) dir = path.dirname(dir);
    return dir;
  };
  const core = fs.readFileSync(path.join(dirOf('@emnapi/core'), 'dist', 'emnapi-core.min.js'), 'utf8');
  const runtime = fs.readFileSync(path.join(dirOf('@emnapi/runtime'), 'dist', 'emnapi.min.js'), 'utf8');
  const host = fs.readFileSync(path.join(root, 'wasm-host.js'), 'utf8');
  const version = JSON.parse(fs.readFileSync(path.join(dirOf('@emnapi/core'), 'package.json'), 'utf8')).version;
  const wrap = (name, code) =>
    `const ${name} = (() => { const module = { exports: {} }; const exports = module.exports;\n` +
    `(function () {\n${code}\n}).call(globalThis);\nreturn module.exports; })();\n`;
  fs.writeFileSync(
    file,
    `// emnapi ${version} (MIT licence, https://github.com/toyobayashi/emnapi): @emnapi/core and\n` +
      '// @emnapi/runtime, with gifsmith\'s wasm-host.js, made into one ES module by scripts/build-wasm.js.\n' +
      wrap('emnapiCore', core) + wrap('emnapiRuntime', runtime) + wrap('host', host) +
      'export { emnapiCore, emnapiRuntime };\nexport const { instantiate } = host;\n'
  );
}

main().catch((err) => fail(err.stack || String(err)));
