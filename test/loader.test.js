'use strict';
// The loader (index.js): where it looks for the addon and in which order, the exports object it
// hands out, and the one error when there is nothing to load. Each case runs in a child process
// on a copy of index.js in a temporary folder, so that build folders can be laid out at will.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const built = ['Release', 'Debug'].map((c) => path.join(root, 'build', c, 'gifsmith.node')).find((f) => fs.existsSync(f));

const made = [];
test.after(() => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

// Lays out a package folder with index.js and copies of the addon at the given relative paths.
function layout(addonCopies) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gifsmith-loader-'));
  made.push(dir);
  fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
  for (const rel of addonCopies) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.copyFileSync(built, path.join(dir, rel));
  }
  return dir;
}

// Loads the folder in a child and reports which addon file was loaded, or the error thrown.
function load(dir, env = {}) {
  const script = `
    try {
      const m = require(${JSON.stringify(dir)});
      const addons = Object.keys(require.cache).filter((k) => k.endsWith('.node'));
      console.log(JSON.stringify({ addons, keys: Object.keys(m), same: m === require(addons[0]) }));
    } catch (e) {
      console.log(JSON.stringify({ error: { message: e.message, code: e.code, isError: e instanceof Error } }));
    }`;
  const childEnv = { ...process.env, ...env };
  if (!('GIFSMITH_ADDON' in env)) delete childEnv.GIFSMITH_ADDON;
  if (!('GIFSMITH_FORCE_WASM' in env)) delete childEnv.GIFSMITH_FORCE_WASM;
  const r = spawnSync(process.execPath, ['-e', script], { env: childEnv, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const skip = built ? false : 'the addon is not built';

// Where this machine's prebuilt binary goes, worked out here from process.report (the loader reads
// node's ELF interpreter instead, so the two ways must agree).
const libc = process.platform === 'linux' ? (process.report.getReport().header.glibcVersionRuntime ? 'glibc' : 'musl') : null;
const target = `${process.platform}-${process.arch}`;
const prebuilt = `prebuilds/${target}/${libc ? `gifsmith.${libc}.node` : 'gifsmith.node'}`;
const otherLibc = `prebuilds/${target}/gifsmith.${libc === 'musl' ? 'glibc' : 'musl'}.node`;
const otherArch = `prebuilds/${process.platform}-${process.arch === 'arm64' ? 'x64' : 'arm64'}/gifsmith.${libc ?? 'glibc'}.node`;

test('the loader looks in build/Release, then build/Debug, then prebuilds/ for this platform, and returns the addon object itself', { skip }, () => {
  const cases = [
    { copies: ['build/Release/gifsmith.node', 'build/Debug/gifsmith.node', prebuilt], expect: 'build/Release/gifsmith.node' },
    { copies: ['build/Release/gifsmith.node'], expect: 'build/Release/gifsmith.node' },
    { copies: ['build/Debug/gifsmith.node', prebuilt], expect: 'build/Debug/gifsmith.node' },
    { copies: [prebuilt], expect: prebuilt },
    { copies: [otherLibc, otherArch, prebuilt], expect: prebuilt },
  ];
  for (const { copies, expect } of cases) {
    const dir = layout(copies);
    const r = load(dir);
    assert.deepEqual(r.addons, [path.join(dir, expect)], `with ${copies.join(' and ')}`);
    assert.equal(r.same, true, 'module.exports is the addon exports object');
    assert.deepEqual(r.keys, Object.keys(require(root)), 'the same names in the same order');
  }
});

test('GIFSMITH_ADDON, when set, is used before any build folder or prebuilt binary', { skip }, () => {
  const dir = layout(['build/Release/gifsmith.node', prebuilt]);
  const elsewhere = layout(['dev/gifsmith.node']);
  const r = load(dir, { GIFSMITH_ADDON: path.join(elsewhere, 'dev', 'gifsmith.node') });
  assert.deepEqual(r.addons, [path.join(elsewhere, 'dev', 'gifsmith.node')]);
  // An empty value counts as not set.
  assert.deepEqual(load(dir, { GIFSMITH_ADDON: '' }).addons, [path.join(dir, 'build/Release/gifsmith.node')]);
});

test('with nothing that fits, one Error with code ERR_GIFSMITH_NOT_BUILT names the platform, the command that builds and what the build needs', { skip }, () => {
  // Binaries for another C library or another architecture are never taken instead.
  for (const copies of [[], [otherLibc, otherArch]]) {
    const dir = layout(copies);
    const { error } = load(dir);
    assert.ok(error, `an error is thrown with ${copies.join(' and ') || 'nothing'}`);
    assert.equal(error.isError, true);
    assert.equal(error.code, 'ERR_GIFSMITH_NOT_BUILT');
    const platform = libc ? `${target} (${libc})` : target;
    for (const needed of [platform, path.join(dir, prebuilt), '`npx gifsmith build`', 'npm run build', 'Node.js 20', 'CMake 3.20', 'C++20 compiler']) {
      assert.ok(error.message.includes(needed), `the message names ${needed}: ${error.message}`);
    }
    assert.ok(!error.message.includes('npm install'), `npm install does not build anything: ${error.message}`);
  }
});

test('a binary that fails to load is named in one Error with code ERR_GIFSMITH_LOAD_FAILED, with the reason and how to build', { skip }, () => {
  const whole = fs.readFileSync(built);
  const cases = [
    { where: prebuilt, bytes: Buffer.alloc(0), reason: /file too short/ },
    { where: prebuilt, bytes: whole.subarray(0, 40), reason: /truncated/ },
    { where: prebuilt, bytes: whole.subarray(0, whole.length >> 1), reason: /truncated/ },
    { where: prebuilt, bytes: Buffer.from('not a shared object\n'.repeat(10)), reason: /invalid ELF header/ },
    { where: 'build/Release/gifsmith.node', bytes: whole.subarray(0, whole.length - 1), reason: /truncated/ },
  ];
  for (const { where, bytes, reason } of cases) {
    const dir = layout([]);
    const file = path.join(dir, where);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    const { error } = load(dir);
    const label = `${where} of ${bytes.length} bytes`;
    assert.ok(error, `${label}: an error is thrown`);
    assert.equal(error.code, 'ERR_GIFSMITH_LOAD_FAILED', label);
    assert.ok(error.message.includes(`${file} failed to load: `), `${label}: names the file: ${error.message}`);
    const why = error.message.slice(error.message.indexOf('failed to load: ') + 16);
    assert.match(why.split('. To build')[0], reason, `${label}: says why`);
    assert.ok(error.message.includes('`npx gifsmith build`'), `${label}: says how to build: ${error.message}`);
    assert.ok(!error.message.includes('\n'), `${label}: one line: ${error.message}`);
  }
});

test('a GIFSMITH_ADDON that names no file is an error, not a silent fallback to the build folder', { skip }, () => {
  const dir = layout(['build/Release/gifsmith.node']);
  const missing = path.join(dir, 'nowhere', 'gifsmith.node');
  const { error } = load(dir, { GIFSMITH_ADDON: missing });
  assert.equal(error.code, 'ERR_GIFSMITH_NOT_BUILT');
  assert.ok(error.message.includes('GIFSMITH_ADDON') && error.message.includes(missing), error.message);
});

test('two copies of the addon loaded at once never take each other\'s objects', () => {
  // Two versions of the package in one dependency tree load two copies of the binary; their
  // records may be laid out differently, so each copy must refuse the other's instances as it
  // refuses an instance of another class.
  const dir = layout(['second/gifsmith.node']);
  const a = require(built);
  const b = require(path.join(dir, 'second', 'gifsmith.node'));
  assert.notEqual(a, b, 'two separate loads');
  const frameOf = (m) => m.Frame.fromIndexedPixels(1, 1, Buffer.from([0]), Buffer.from([1, 2, 3]));
  const recover = (name) => ({ message: `Failed to recover \`${name}\` type from napi value`, code: 'InvalidArg' });
  const receiver = (name) => ({ message: `Failed to unwrap exclusive reference of \`${name}\` type from napi value`, code: 'InvalidArg' });
  const gif = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');
  // [what, call, expected error]
  const rows = [
    ['a Frame of one to the Encoder of the other', (x, y) => new y.Encoder(1, 1).addFrame(frameOf(x)), recover('Frame')],
    ['DecodeOptions of one to the Decoder of the other', (x, y) => new y.Decoder(gif, new x.DecodeOptions()), recover('DecodeOptions')],
    ['a Frame of one as the receiver of the other\'s method', (x, y) => y.Frame.prototype.setBuffer.call(frameOf(x), Buffer.alloc(1)), receiver('Frame')],
    ['a Decoder of one as the receiver of the other\'s getter', (x, y) => Object.getOwnPropertyDescriptor(y.Decoder.prototype, 'width').get.call(new x.Decoder(gif)), receiver('Decoder')],
  ];
  for (const [what, call, expected] of rows) {
    for (const [x, y, order] of [[a, b, 'first to second'], [b, a, 'second to first']]) {
      assert.throws(() => call(x, y), expected, `${what} (${order})`);
    }
  }
  // Each copy still takes its own objects.
  for (const m of [a, b]) {
    const e = new m.Encoder(1, 1);
    e.addFrame(frameOf(m));
    assert.equal(new m.Decoder(e.getBuffer(), new m.DecodeOptions()).readNextFrame().buffer[0], 0);
  }
});
