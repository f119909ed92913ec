'use strict';
// Allocations that fail. The module must leave the process-wide new-handler alone (another
// addon that catches std::bad_alloc must keep getting it, also after a worker that loaded the
// module is gone), and a failed allocation inside one of its calls must end that call with an
// error, never take the process down with a signal. Each case runs in a child process of its
// own, so that what it loads and what it limits reach nothing else.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { loadProbe } = require('./helpers');
const B = require('./helpers/gif-bytes');

const root = path.resolve(__dirname, '..');
loadProbe(); // builds build/probe/probe.node for the children
const probePath = path.join(root, 'build', 'probe', 'probe.node');
// Under the sanitizer suite the preloaded allocator must answer an impossible size with null
// (which operator new turns into std::bad_alloc) instead of reporting it.
const sanitized = /asan/.test(process.env.LD_PRELOAD || '');
// The probe's impossible allocation goes through the preloaded runtime's operator new, which
// reports an unsatisfiable size and stops the process instead of throwing std::bad_alloc
// (allocator_may_return_null covers malloc and the nothrow new only); so the two tests that
// need the throw run without the sanitizer only.
const throwingNew = sanitized ? 'the sanitizer runtime\'s operator new cannot throw std::bad_alloc' : false;

function child(script, { limitKb } = {}) {
  const env = { ...process.env };
  if (sanitized) env.ASAN_OPTIONS = `${env.ASAN_OPTIONS || ''}:allocator_may_return_null=1`;
  const prelude = `'use strict';
const probe = require(${JSON.stringify(probePath)});
const outcome = (fn) => { try { fn(); return 'returned'; } catch (e) {
  return { message: e.message, code: e.code, reason: e.reason, plain: Object.getPrototypeOf(e) === Error.prototype }; } };
`;
  const args = ['-e', prelude + script];
  const r = limitKb
    ? spawnSync('/bin/sh', ['-c', `ulimit -v ${limitKb} && exec "$0" "$@"`, process.execPath, ...args], {
        env,
        encoding: 'utf8',
        cwd: root,
      })
    : spawnSync(process.execPath, args, { env, encoding: 'utf8', cwd: root });
  assert.equal(r.signal, null, `child killed by ${r.signal}: ${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

const OUT_OF_MEMORY = { message: 'out of memory', code: 'GenericFailure', plain: true };

test('the module installs no new-handler, and a failed allocation in a call is a thrown error', { skip: throwingNew }, () => {
  // The probe shares the module's calling frame; with the module loaded in the same process,
  // its impossible allocation must still reach the calling frame as std::bad_alloc.
  const r = child(`
const before = probe.newHandlerInstalled();
const gif = require(${JSON.stringify(root)});
new gif.Encoder(2, 2, Buffer.alloc(6));
console.log(JSON.stringify({ before, after: probe.newHandlerInstalled(), failed: outcome(() => probe.allocateTooMuch()),
  again: outcome(() => probe.allocateTooMuch()) }));`);
  assert.deepEqual(r, { before: false, after: false, failed: OUT_OF_MEMORY, again: OUT_OF_MEMORY });
});

test('after a worker that loaded the module has ended, the process behaves as if it never had', { skip: throwingNew }, () => {
  const r = child(`
const { Worker } = require('node:worker_threads');
const w = new Worker(\`
  const gif = require(${JSON.stringify(root)});
  const e = new gif.Encoder(1, 1, Buffer.from([1, 2, 3]));
  e.addFrame(gif.Frame.fromRgba(1, 1, Buffer.from([1, 2, 3, 255])));
  require('node:worker_threads').parentPort.postMessage(e.getBuffer().length);
  setInterval(() => {}, 1000);\`, { eval: true });
w.once('message', async (length) => {
  await w.terminate();
  console.log(JSON.stringify({ length, handler: probe.newHandlerInstalled(), failed: outcome(() => probe.allocateTooMuch()) }));
});`);
  assert.ok(r.length > 0);
  assert.deepEqual({ handler: r.handler, failed: r.failed }, { handler: false, failed: OUT_OF_MEMORY });
});

// A 65535 x 65535 frame with the memory limit removed asks for 4 GiB of indices (16 GiB of
// RGBA), which a 2 GiB address space cannot give.
const huge = B.gif(
  B.header(),
  B.screen({ width: 1, height: 1, palette: B.testPalette(4) }),
  B.image({ width: 65535, height: 65535, indices: [1] }),
  B.TRAILER,
);

// The WebAssembly build cannot start under an address-space limit (the engine reserves its memory
// up front), and its refused allocations end the call rather than the reader's own step;
// test/wasm.test.js covers them.
const wasm = process.env.GIFSMITH_FORCE_WASM === '1';
test('a frame too large for the address space fails its read with "out of memory"', { skip: (sanitized && 'the sanitizer runtime reserves more address space than the limit') || (wasm && 'native build only') }, () => {
  const r = child(
    `
const gif = require(${JSON.stringify(root)});
const data = Buffer.from(${JSON.stringify(huge.toString('base64'))}, 'base64');
const results = [];
for (const rgba of [false, true]) {
  const o = new gif.DecodeOptions();
  o.setMemoryLimit(-1);
  if (rgba) o.setColorOutput(gif.ColorOutput.Rgba);
  const d = o.readInfo(data);
  results.push(outcome(() => d.readNextFrame()));
  // The decoder is still usable: the failed frame's data is passed over, then the trailer.
  results.push(d.readNextFrame());
}
console.log(JSON.stringify(results));`,
    { limitKb: 2 * 1024 * 1024 },
  );
  const failed = { message: 'Failed to get next frame info: out of memory', code: 'GenericFailure', reason: 'OutOfMemory', plain: true };
  assert.deepEqual(r, [failed, null, failed, null]);
});
