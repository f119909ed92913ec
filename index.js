'use strict';
// Loads the native addon and hands out its exports object itself, so that the names and their
// order are exactly the addon's.
//
// Where it looks, first match wins:
//   1. the file named by the environment variable GIFSMITH_ADDON, when it is set (for
//      development builds kept elsewhere; a set but missing path is an error, not a fallback);
//   2. build/Release/gifsmith.node (npm run build, npx gifsmith build);
//   3. build/Debug/gifsmith.node (npm run build:debug, npm run build:asan);
//   4. the prebuilt binary shipped in the package for this platform, architecture and C library:
//      prebuilds/<platform>-<arch>/gifsmith.<glibc|musl>.node.
//   5. the WebAssembly build (wasm.js), with a notice; GIFSMITH_FORCE_WASM=1 makes it the first
//      and only choice.
// This file stands alone (no require of the package's other files but wasm.js), so it can be
// copied and tested by itself.
const path = require('path');
const fs = require('fs');

const NOT_BUILT = 'ERR_GIFSMITH_NOT_BUILT';
const LOAD_FAILED = 'ERR_GIFSMITH_LOAD_FAILED';
const BUILD = 'To build it from source, run `npx gifsmith build` in the project that depends on gifsmith ' +
  `(or \`npm run build\` in a clone of gifsmith).`;
const NEEDS = 'The build needs Node.js 20 or later, CMake 3.20 or later and a C++20 compiler (g++ 10+ or clang 12+); nothing is downloaded.';

function loaderError(code, message, cause) {
  const err = new Error(message, cause ? { cause } : undefined);
  err.code = code;
  return err;
}

// The C library node runs on, from the program interpreter named in node's own ELF header
// (ld-linux-*.so.* for glibc, ld-musl-*.so.1 for musl). This reads a few kilobytes of one
// file and starts no process; process.report would also tell, but builds a whole diagnostic
// report (about 10 ms). Returns null when it cannot tell (not Linux, a static node, ...).
function cLibrary() {
  if (process.platform !== 'linux') return null;
  let fd;
  try {
    fd = fs.openSync(process.execPath, 'r');
    const head = Buffer.alloc(64);
    fs.readSync(fd, head, 0, 64, 0);
    // ELF, 64-bit, little-endian: the only layout of the Linux nodes gifsmith ships for.
    if (head.readUInt32BE(0) !== 0x7f454c46 || head[4] !== 2 || head[5] !== 1) return fromReport();
    const phoff = Number(head.readBigUInt64LE(0x20));
    const phentsize = head.readUInt16LE(0x36);
    const phnum = head.readUInt16LE(0x38);
    const table = Buffer.alloc(phentsize * phnum);
    fs.readSync(fd, table, 0, table.length, phoff);
    for (let i = 0; i < phnum; i++) {
      const entry = i * phentsize;
      if (table.readUInt32LE(entry) !== 3 /* PT_INTERP */) continue;
      const offset = Number(table.readBigUInt64LE(entry + 8));
      const size = Math.min(Number(table.readBigUInt64LE(entry + 32)), 256);
      const name = Buffer.alloc(size);
      fs.readSync(fd, name, 0, size, offset);
      const interp = name.toString('latin1');
      if (interp.includes('musl')) return 'musl';
      if (interp.includes('ld-linux')) return 'glibc';
    }
    return fromReport();
  } catch {
    return fromReport();
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

function fromReport() {
  try {
    return process.report.getReport().header.glibcVersionRuntime ? 'glibc' : 'musl';
  } catch {
    return null;
  }
}

function prebuiltFor() {
  const libc = process.platform === 'linux' ? cLibrary() : null;
  const target = `${process.platform}-${process.arch}`;
  const name = libc ? `gifsmith.${libc}.node` : 'gifsmith.node';
  return {
    file: path.join(__dirname, 'prebuilds', target, name),
    label: libc ? `${target} (${libc})` : target,
  };
}

function findAddon() {
  const fromEnv = process.env.GIFSMITH_ADDON;
  if (fromEnv) {
    const file = path.resolve(fromEnv);
    if (fs.existsSync(file)) return { file, kind: 'the file GIFSMITH_ADDON names' };
    throw loaderError(
      NOT_BUILT,
      `gifsmith: GIFSMITH_ADDON is set to ${fromEnv}, but there is no file at ${file}. ` +
        'Build it, point GIFSMITH_ADDON at an existing gifsmith.node, or unset it to use the build in ' +
        `${path.join(__dirname, 'build')}.`
    );
  }
  const local = [
    path.join(__dirname, 'build', 'Release', 'gifsmith.node'),
    path.join(__dirname, 'build', 'Debug', 'gifsmith.node'),
  ];
  for (const file of local) {
    if (fs.existsSync(file)) return { file, kind: 'the local build' };
  }
  const prebuilt = prebuiltFor();
  if (fs.existsSync(prebuilt.file)) return { file: prebuilt.file, kind: 'the prebuilt addon' };
  return webAssemblyBuild(loaderError(
    NOT_BUILT,
    `gifsmith: no native addon for ${prebuilt.label}: the package ships no prebuilt binary for it ` +
      `(looked for ${prebuilt.file}) and there is no local build (looked for ${local.join(' and ')}). ` +
      `${BUILD} ${NEEDS}`
  ), `no native addon for ${prebuilt.label}`);
}

// A truncated ELF file is not refused by the dynamic loader: it maps the missing tail and the
// process dies of SIGBUS when it is touched. So before loading, the size of a 64-bit ELF file
// is checked against the extent its program and section headers describe. Returns why the file
// cannot be loaded, or null when it looks whole (other faults are left to the dynamic loader).
function truncation(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const size = fs.fstatSync(fd).size;
    const head = Buffer.alloc(64);
    const got = fs.readSync(fd, head, 0, 64, 0);
    if (got < 4 || head.readUInt32BE(0) !== 0x7f454c46) return null;
    if (head[4] !== 2 || head[5] !== 1) return null;
    if (got < 64) return `the file is truncated (${size} bytes, shorter than an ELF header)`;
    const phoff = Number(head.readBigUInt64LE(0x20));
    const shoff = Number(head.readBigUInt64LE(0x28));
    const phentsize = head.readUInt16LE(0x36);
    const phnum = head.readUInt16LE(0x38);
    const shentsize = head.readUInt16LE(0x3a);
    const shnum = head.readUInt16LE(0x3c);
    let extent = Math.max(phoff + phentsize * phnum, shnum ? shoff + shentsize * shnum : 0);
    if (phoff + phentsize * phnum <= size) {
      const table = Buffer.alloc(phentsize * phnum);
      fs.readSync(fd, table, 0, table.length, phoff);
      for (let i = 0; i < phnum; i++) {
        const entry = i * phentsize;
        const end = Number(table.readBigUInt64LE(entry + 8)) + Number(table.readBigUInt64LE(entry + 32));
        extent = Math.max(extent, end);
      }
    }
    return extent > size ? `the file is truncated (${size} bytes, but its ELF headers describe ${extent})` : null;
  } catch {
    return null;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// The WebAssembly build (wasm.js, dist/gifsmith.wasm), used when GIFSMITH_FORCE_WASM=1 asks for
// it or, with a one-line notice (GIFSMITH_QUIET_WASM=1 hides it), when no native addon fits and
// none was built. Without that build, `notBuilt` is thrown as before. Returns { exports }, with the
// engine attached as the native addon's entry attaches it.
function webAssemblyBuild(notBuilt, why) {
  if (notBuilt && !fs.existsSync(path.join(__dirname, 'dist', 'gifsmith.wasm'))) throw notBuilt;
  if (notBuilt && process.env.GIFSMITH_QUIET_WASM !== '1') {
    process.stderr.write(`gifsmith: ${why}; using the WebAssembly build instead (slower; GIFSMITH_QUIET_WASM=1 hides this notice).\n`);
  }
  const wasm = require.resolve('./wasm.js');
  const exports = require(wasm);
  Object.defineProperty(exports, ENGINE_PROPERTY, { value: require.cache[wasm].gifsmithEngine, configurable: true });
  return { exports };
}

function loadAddon() {
  if (process.env.GIFSMITH_FORCE_WASM === '1') return webAssemblyBuild(null).exports;
  const { file, kind, exports } = findAddon();
  if (exports) return exports;
  try {
    const truncated = truncation(file);
    if (truncated) throw new Error(truncated);
    return require(file);
  } catch (cause) {
    const reason = String(cause && cause.message).split('\n')[0];
    throw loaderError(
      LOAD_FAILED,
      `gifsmith: ${kind} ${file} failed to load: ${reason}. ${BUILD} ${NEEDS}`,
      cause
    );
  }
}

// The addon's entry point also attaches, as one non-enumerable property, the engine classes that
// only the package's own entries (gifsmith/animation and the like) use. It is taken off the
// exports object here, so the main entry's exports are exactly the documented ones, and kept on
// this module's record, where engine.js finds it.
const ENGINE_PROPERTY = '__gifsmithEngine';
const addon = loadAddon();
Object.defineProperty(module, 'gifsmithEngine', { value: addon[ENGINE_PROPERTY] });
delete addon[ENGINE_PROPERTY];

module.exports = addon;
