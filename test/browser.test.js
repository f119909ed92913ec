'use strict';
// The browser entry (wasm.browser.mjs) in a real browser: examples/browser/ is served from the
// package folder by a small HTTP server and opened by a headless chromium, which prints the page
// once its module has run (--dump-dom). The page encodes four frames drawn on a canvas, decodes
// the GIF back and reports whether they are equal; it also hands over the GIF, which is checked
// here with the main entry's decoder.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {}
  }
  return null;
}

const chromium = onPath('chromium') || onPath('chromium-browser');
const built = ['dist/gifsmith.wasm', 'dist/wasm-runtime.mjs'].every((f) => fs.existsSync(path.join(root, f)));
const skip = !chromium
  ? 'no chromium on PATH (apt-get install chromium)'
  : !built && 'the WebAssembly build is missing (npm run build:wasm)';

const TYPES = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm' };

// Serves the package folder on 127.0.0.1; resolves to the server once it listens.
function serve() {
  const server = http.createServer((req, res) => {
    const file = path.join(root, decodeURIComponent(new URL(req.url, 'http://localhost').pathname));
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' }).end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The page's DOM once its scripts have run, and what the browser logged on the way.
function dumpDom(url, profile) {
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    '--enable-logging=stderr', '--v=0', '--virtual-time-budget=20000', '--dump-dom', url,
  ];
  // chromium's sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  return new Promise((resolve, reject) => {
    // The browser runs without the sanitizer runtime that the ASan suite preloads into node and
    // its children: it is not ours, and does not run under it.
    const { LD_PRELOAD, ASAN_OPTIONS, ...env } = process.env;
    const child = spawn(chromium, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 90000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ stdout, code, signal, console: stderr.split('\n').filter((l) => l.includes(':CONSOLE')).join('\n') });
    });
  });
}

test('the browser entry encodes canvas frames and decodes them back in headless chromium', { skip }, async (t) => {
  const server = await serve();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'gifsmith-chromium-'));
  t.after(() => {
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });
  const url = `http://127.0.0.1:${server.address().port}/examples/browser/index.html`;
  const page = await dumpDom(url, profile);
  const found = /<pre id="result">([^<]*)<\/pre>/.exec(page.stdout);
  assert.ok(found, `no result on the page (chromium exit ${page.code}, signal ${page.signal})\n${page.console}`);
  assert.notEqual(found[1], 'working...', `the page's module did not finish:\n${page.console}`);
  const result = JSON.parse(found[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
  assert.deepEqual({ frames: result.frames, same: result.same }, { frames: 4, same: true }, page.console);

  // The page draws, on white, a 16 x 24 rectangle at (4 + 12 i, 8) in frame i's colour.
  const gif = require(root);
  const bytes = Buffer.from(result.gif, 'base64');
  assert.equal(bytes.length, result.bytes);
  const options = new gif.DecodeOptions();
  options.setColorOutput(gif.ColorOutput.Rgba);
  const decoder = options.readInfo(bytes);
  const colours = [[0xd0, 0x30, 0x20], [0x20, 0x80, 0xd0], [0x30, 0xa0, 0x40], [0xe0, 0xc0, 0x20]];
  const pixel = (frame, x, y) => [...frame.buffer.subarray((y * frame.width + x) * 4, (y * frame.width + x) * 4 + 4)];
  for (let i = 0; i < colours.length; i++) {
    const frame = decoder.readNextFrame();
    assert.ok(frame, `frame ${i} is missing`);
    assert.deepEqual([frame.width, frame.height, frame.delay], [64, 48, 20]);
    assert.deepEqual(pixel(frame, 4 + 12 * i, 8), [...colours[i], 255], `frame ${i}: the rectangle's corner`);
    assert.deepEqual(pixel(frame, 4 + 12 * i + 15, 31), [...colours[i], 255], `frame ${i}: the opposite corner`);
    assert.deepEqual(pixel(frame, 4 + 12 * i + 16, 8), [255, 255, 255, 255], `frame ${i}: right of the rectangle`);
    assert.deepEqual(pixel(frame, 0, 0), [255, 255, 255, 255], `frame ${i}: the background`);
  }
  assert.equal(decoder.readNextFrame(), null);
});
