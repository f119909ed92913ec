'use strict';
// The loop that scripts/valgrind.sh runs under memcheck: every class and function of the
// module, success and failure paths, a few thousand times; then some objects left alive at
// exit, which Node.js finalises when the environment ends. Argument: iterations (default 2000).
const gif = require(process.env.GIFSMITH_ADDON ? process.env.GIFSMITH_ADDON : require('path').resolve(__dirname, '..'));

const n = Number(process.argv[2] || 2000);
const tick = () => new Promise(setImmediate);

function pixels(count, seed) {
  const b = Buffer.alloc(count * 4);
  for (let i = 0; i < b.length; i++) b[i] = (i * seed + (i >> 5)) & 255;
  return b;
}

const pal = pixels(192, 3).subarray(0, 768);
const many = pixels(24 * 24, 37);  // more than 256 colours: NeuQuant
const few = Buffer.alloc(24 * 24 * 4);
for (let i = 0; i < 24 * 24; i++) few.set([i % 3 * 80, 0, 0, i % 5 ? 255 : 0], 4 * i);

function animation(i) {
  const e = new gif.Encoder(24, 24, i % 2 ? pal : undefined);
  e.setRepeat(i % 4);
  const a = gif.Frame.fromRgba(24, 24, many, 1 + (i % 30));
  const b = gif.Frame.fromRgba(24, 24, few);
  b.delay = 7;
  b.dispose = gif.DisposalMethod.Background;
  const c = gif.Frame.fromIndexedPixels(24, 24, few.subarray(0, 576), pal, 1);
  const d = gif.Frame.fromRgb(24, 24, many.subarray(0, 24 * 24 * 3));
  for (const f of [a, b, c, d]) e.addFrame(f);
  try { e.addFrame(gif.Frame.fromRgba(2, 2, Buffer.alloc(16))); } catch (err) {}
  return e.getBuffer();
}

async function main() {
  const stream = animation(0);
  const rgba = new gif.DecodeOptions();
  rgba.setColorOutput(gif.ColorOutput.Rgba);
  rgba.checkLzwEndCode(true);
  const strict = new gif.DecodeOptions();
  strict.setMemoryLimit(1000);
  for (let i = 0; i < n; i++) {
    const bytes = i % 10 === 0 ? animation(i) : stream;
    const d = i % 2 ? new gif.Decoder(bytes) : rgba.readInfo(bytes);
    let f;
    while ((f = i % 3 ? d.readNextFrame() : d.nextFrameInfo())) {
      f.buffer;
      f.palette;
    }
    d.globalPalette;
    try { strict.readInfo(bytes).readNextFrame(); } catch (err) {}
    try { new gif.Decoder(bytes.subarray(0, bytes.length - 20)).readNextFrame(); } catch (err) {}
    try { new gif.Decoder(bytes.subarray(0, 9)); } catch (err) {}

    const q = new gif.NeuQuant(1 + (i % 30), 1 + (i % 300), many);
    q.indexOf(Buffer.from([1, 2, 3, 4]));
    q.mapPixel(Buffer.from([9, 8, 7, 6]));
    q.lookup(0);
    q.colorMapRgb();
    try { q.indexOf(Buffer.alloc(3)); } catch (err) {}

    gif.rgbaToHex(few.subarray(0, 64), i % 2 === 0, true);
    gif.hexToRgb(['#abc', '#123456']);
    try { gif.hexToRgba(['#12345']); } catch (err) {}
    gif.indexedToRgba(few.subarray(0, 64), pal, 2);
    gif.indexedToHex(few.subarray(0, 64), pal, 2, true, true);
    try { gif.indexedToRgba(Buffer.from([255]), pal.subarray(0, 6)); } catch (err) {}
    gif.Frame.fromHex(2, 1, ['#abc', '#FFFFFF80']);
    try { gif.Frame.fromHex(1, 1, ['#xyz']); } catch (err) {}
    if (i % 100 === 0) await tick();
  }
  if (global.gc) global.gc();
  await tick();
  // Left alive: released by the environment's teardown.
  global.kept = [gif.Frame.fromRgba(24, 24, many), new gif.Decoder(stream), new gif.NeuQuant(10, 64, many), rgba];
  console.log(`valgrind loop: ${n} iterations done`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
