'use strict';
// An HTTP server that makes animated GIFs on request without blocking its event loop:
//
//   node examples/server.js [port]     (port 0 or PORT=0 picks a free one)
//   GET /animation.gif?frames=N&size=S  a spinning colour wheel, N frames of S x S pixels
//   GET /ping                           answered at once, also while animations are being made
//
// The frames are drawn here in JavaScript (cheap); gifsmith/promises encodes them on other
// threads, so /ping and other requests are served while an animation is being made. A client
// that goes away before its GIF is ready aborts the encode.
const http = require('node:http');
const { encodeAnimation } = require('gifsmith/promises');

function wheelFrames(count, size) {
  const frames = [];
  const c = (size - 1) / 2;
  for (let i = 0; i < count; i++) {
    const rgba = Buffer.alloc(size * size * 4);
    const turn = (i / count) * 2 * Math.PI;
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const dx = x - c, dy = y - c;
        const r = Math.hypot(dx, dy) / c;
        if (r > 1) continue; // transparent outside the wheel
        const a = Math.atan2(dy, dx) + turn;
        const o = (y * size + x) * 4;
        rgba[o] = 128 + 127 * Math.cos(a) * r;
        rgba[o + 1] = 128 + 127 * Math.cos(a + 2.094) * r;
        rgba[o + 2] = 128 + 127 * Math.cos(a + 4.189) * r;
        rgba[o + 3] = 255;
      }
    }
    frames.push({ rgba, delay: 4 });
  }
  return frames;
}

function clampInt(text, min, max, fallback) {
  const n = Number.parseInt(text ?? '', 10);
  return Number.isInteger(n) ? Math.min(max, Math.max(min, n)) : fallback;
}

async function animation(req, res, url) {
  const count = clampInt(url.searchParams.get('frames'), 1, 200, 24);
  const size = clampInt(url.searchParams.get('size'), 8, 512, 128);
  const aborted = new AbortController();
  res.on('close', () => { if (!res.writableFinished) aborted.abort(); });
  try {
    const gif = await encodeAnimation(wheelFrames(count, size), { width: size, height: size, signal: aborted.signal });
    res.writeHead(200, { 'content-type': 'image/gif', 'content-length': gif.length });
    res.end(gif);
  } catch (err) {
    if (err.name === 'AbortError') return; // the client is gone
    res.writeHead(500, { 'content-type': 'text/plain' });
    res.end(`${err.code}: ${err.message}\n`);
  }
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://localhost');
  if (url.pathname === '/ping') {
    res.end('pong\n');
  } else if (url.pathname === '/animation.gif') {
    animation(req, res, url);
  } else {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('try /animation.gif?frames=24&size=128 or /ping\n');
  }
});

const port = clampInt(process.argv[2] ?? process.env.PORT, 0, 65535, 8080);
server.listen(port, '127.0.0.1', () => {
  console.log(`listening on http://127.0.0.1:${server.address().port}/animation.gif`);
});
