'use strict';
// What the benchmark measures: groups of rows, one row per implementation on one workload.
// A JavaScript row calls its library the way its users do, from the pixels to the GIF bytes
// or from the GIF bytes to the pixels; giflib rows run the benchmark's own C helpers.
//
// A JavaScript row's setup(lib, input) returns { op, parts?, result(last) }: op is the timed
// work, result() turns the last op's value into what the harness checks and prints (the GIF
// it wrote, or the SHA-1 of the decoded check frames).
const workloads = require('./workloads');
const { loadAnimation } = require('./lib');

// ---------------------------------------------------------------------------------------------
// Encoders

function paletteArrays(palette) {
  const out = [];
  for (let i = 0; i + 2 < palette.length; i += 3) out.push([palette[i], palette[i + 1], palette[i + 2]]);
  return out;
}

/** Our Encoder on indexed frames: global palette, frames without their own. */
function oursIndexedEncode(G, { info, frames, palette }) {
  const { width, height } = info;
  return {
    op() {
      const enc = new G.Encoder(width, height, palette);
      enc.setRepeat(-1);
      for (const pixels of frames) {
        const frame = G.Frame.fromIndexedPixels(width, height, pixels);
        frame.delay = 10;
        enc.addFrame(frame);
      }
      return enc.getBuffer();
    },
    result: (gif) => ({ gif }),
  };
}

/** Our Encoder on RGBA frames; the colour reduction runs inside addFrame. */
function oursRgbaEncode(speed) {
  return (G, { info, frames }) => {
    const { width, height } = info;
    return {
      op() {
        const enc = new G.Encoder(width, height);
        enc.setRepeat(-1);
        for (const pixels of frames) {
          const frame = G.Frame.fromRgba(width, height, pixels, speed);
          frame.delay = 10;
          enc.addFrame(frame);
        }
        return enc.getBuffer();
      },
      result: (gif) => ({ gif }),
    };
  };
}

function gifencIndexedEncode(_lib, { info, frames, palette }) {
  const { GIFEncoder } = require('gifenc');
  const { width, height, colours } = info;
  const pal = paletteArrays(palette);
  const colorDepth = workloads.bitsFor(colours);
  return {
    op() {
      const enc = GIFEncoder();
      frames.forEach((pixels, t) => {
        enc.writeFrame(pixels, width, height, { palette: t === 0 ? pal : undefined, delay: 100, repeat: 0, colorDepth });
      });
      enc.finish();
      return enc.bytes();
    },
    result: (gif) => ({ gif }),
  };
}

/** gifenc's documented RGBA path: quantize (PnnQuant) and applyPalette per frame. */
function gifencRgbaEncode(format) {
  return (_lib, data) => gifencRgba(data, format);
}

function gifencRgba({ info, frames }, format) {
  const { GIFEncoder, quantize, applyPalette } = require('gifenc');
  const { width, height } = info;
  return {
    op() {
      const enc = GIFEncoder();
      for (const pixels of frames) {
        const palette = quantize(pixels, 256, { format });
        const index = applyPalette(pixels, palette, format);
        enc.writeFrame(index, width, height, { palette, delay: 100, repeat: 0 });
      }
      enc.finish();
      return enc.bytes();
    },
    result: (gif) => ({ gif }),
  };
}

/** gif-encoder-2 with its default NeuQuant at quality (sample factor) 10. */
function gifEncoder2RgbaEncode(_lib, { info, frames }) {
  const GIFEncoder = require('gif-encoder-2');
  const { width, height } = info;
  return {
    op() {
      const enc = new GIFEncoder(width, height, 'neuquant', false);
      enc.setQuality(10);
      enc.setRepeat(0);
      enc.setDelay(100);
      enc.start();
      for (const pixels of frames) enc.addFrame(pixels);
      enc.finish();
      return enc.out.getData();
    },
    result: (gif) => ({ gif }),
  };
}

// ---------------------------------------------------------------------------------------------
// Animation encoders: full-screen RGBA frames in, the smallest GIF they can make out. Every
// row writes a delay of 10 hundredths of a second and loops forever.

/** gifsmith/animation's encodeAnimation: changed rectangles, unchanged pixels transparent. */
function oursEncodeAnimation(_G, { info, frames }) {
  const { encodeAnimation } = loadAnimation().lib;
  const { width, height } = info;
  const input = frames.map((rgba) => ({ rgba, delay: 10 }));
  return {
    op: () => encodeAnimation(input, { width, height, repeat: -1 }),
    result: (gif) => ({ gif }),
  };
}

/**
 * sharp: the frames stacked into one raw RGBA image of `pageHeight`-high pages, as its
 * documentation shows for animations, written by libvips' GIF saver.
 */
function sharpGif(options) {
  return (_lib, { info, frames }) => {
    const sharp = require('sharp');
    const { width, height } = info;
    const raw = Buffer.concat(frames);
    const input = { raw: { width, height: height * frames.length, channels: 4, pageHeight: height } };
    return {
      op: () => sharp(raw, input).gif({ delay: 100, loop: 0, ...options }).toBuffer(),
      result: (gif) => ({ gif }),
    };
  };
}

/**
 * gifsicle -O3 on the plain full-frame GIF of the same frames (our Encoder, Frame.fromRgba per
 * frame, each disposed of with Background so that transparent pixels compose as given). The
 * plain GIF is written before the timing; the time is gifsicle's run alone.
 */
function gifsicleO3(_lib, { info, frames }) {
  const { spawnSync } = require('child_process');
  const os = require('os');
  const fs = require('fs');
  const path = require('path');
  const { loadGifsmith } = require('./lib');
  const G = loadGifsmith().lib;
  const { width, height } = info;
  const encoder = new G.Encoder(width, height);
  encoder.setRepeat(-1);
  for (const rgba of frames) {
    const frame = G.Frame.fromRgba(width, height, rgba);
    frame.delay = 10;
    frame.dispose = G.DisposalMethod.Background;
    encoder.addFrame(frame);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gifsmith-bench-gifsicle-'));
  const plain = path.join(dir, 'plain.gif');
  const optimised = path.join(dir, 'o3.gif');
  fs.writeFileSync(plain, encoder.getBuffer());
  return {
    op() {
      const r = spawnSync('gifsicle', ['-O3', '--no-warnings', plain, '-o', optimised]);
      if (r.status !== 0) throw new Error(`gifsicle failed: ${String(r.stderr).trim()}`);
      return optimised;
    },
    result(file) {
      const gif = fs.readFileSync(file);
      fs.rmSync(dir, { recursive: true, force: true });
      return { gif };
    },
  };
}

function animationVsGifsicleGroup(workload, title) {
  return {
    id: `anim-vs-gifsicle-${workload}`, type: 'animation', workload, ref: 'gifsicle -O3', jsRef: null, timeRatio: true, title,
    rows: [
      { impl: 'gifsmith encodeAnimation', ours: true, needs: OURS_ENCODE, animation: true, js: oursEncodeAnimation, check: 'exact' },
      { impl: 'gifsicle -O3', tool: 'gifsicle', js: gifsicleO3, check: 'lossy', note: 'on the plain full-frame GIF, its run alone' },
    ],
  };
}

// ---------------------------------------------------------------------------------------------
// NeuQuant on its own: train on one frame, then find the entry of every pixel

function rgbPsnr(rgba, indices, map, stride) {
  let sum = 0;
  for (let i = 0; i < indices.length; i++) {
    const m = indices[i] * stride;
    const dr = rgba[4 * i] - map[m];
    const dg = rgba[4 * i + 1] - map[m + 1];
    const db = rgba[4 * i + 2] - map[m + 2];
    sum += dr * dr + dg * dg + db * db;
  }
  const mse = sum / (indices.length * 3);
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

function oursNeuQuant(speed) {
  return (G, { pixels }) => {
    const { performance } = require('perf_hooks');
    const n = pixels.length / 4;
    const indices = new Uint8Array(n);
    const px = new Uint8Array(4);
    return {
      op() {
        const t0 = performance.now();
        const nq = new G.NeuQuant(speed, 256, pixels);
        const t1 = performance.now();
        for (let i = 0; i < n; i++) {
          px[0] = pixels[4 * i];
          px[1] = pixels[4 * i + 1];
          px[2] = pixels[4 * i + 2];
          px[3] = pixels[4 * i + 3];
          indices[i] = nq.indexOf(px);
        }
        const t2 = performance.now();
        return { nq, train: t1 - t0, map: t2 - t1 };
      },
      parts: (r) => ({ train: r.train, map: r.map }),
      result: (r) => ({ psnr: rgbPsnr(pixels, indices, r.nq.colorMapRgba(), 4) }),
    };
  };
}

/** gif-encoder-2's NeuQuant (three channels), called as its encoder calls it. */
function gifEncoder2NeuQuant(speed) {
  return (_lib, { pixels }) => {
    const NeuQuant = require('gif-encoder-2/src/TypedNeuQuant.js');
    const { performance } = require('perf_hooks');
    const n = pixels.length / 4;
    const rgb = new Uint8Array(n * 3);
    for (let i = 0; i < n; i++) {
      rgb[3 * i] = pixels[4 * i];
      rgb[3 * i + 1] = pixels[4 * i + 1];
      rgb[3 * i + 2] = pixels[4 * i + 2];
    }
    const indices = new Uint8Array(n);
    return {
      op() {
        const t0 = performance.now();
        const nq = new NeuQuant(rgb, speed);
        nq.buildColormap();
        const t1 = performance.now();
        for (let i = 0, k = 0; i < n; i++, k += 3) indices[i] = nq.lookupRGB(rgb[k], rgb[k + 1], rgb[k + 2]);
        const t2 = performance.now();
        return { nq, train: t1 - t0, map: t2 - t1 };
      },
      parts: (r) => ({ train: r.train, map: r.map }),
      result: (r) => ({ psnr: rgbPsnr(pixels, indices, r.nq.getColormap(), 3) }),
    };
  };
}

// ---------------------------------------------------------------------------------------------
// Decoders. Each result() decodes once more and hashes the check frames.

function oursDecode(output, readPixels = true) {
  return (G, { gif, info }) => {
    const colour = output === 'rgba' ? G.ColorOutput.Rgba : G.ColorOutput.IndexedPixels;
    const decodeAll = (keep) => {
      const opts = new G.DecodeOptions();
      opts.setColorOutput(colour);
      const dec = opts.readInfo(gif);
      let frames = 0;
      let touched = 0;
      const kept = {};
      for (let frame; (frame = dec.readNextFrame()) !== null; frames++) {
        if (!readPixels && !keep) continue;
        const pixels = frame.buffer;
        touched += pixels[pixels.length >> 1] | 0;
        if (keep && keep.has(frames)) kept[frames] = workloads.sha1(pixels);
      }
      return { frames, touched, kept };
    };
    return {
      op: () => decodeAll(null),
      result() {
        const r = decodeAll(new Set(Object.keys(info.check).map(Number)));
        return { frames: r.frames, hashes: r.kept };
      },
    };
  };
}

// readNextFrameInto: every frame decoded into one buffer the caller keeps, as a player does.
// The decoding inputs' frames cover the screen, so the buffer is sized for the screen.
function oursDecodeInto(output) {
  return (G, { gif, info }) => {
    const colour = output === 'rgba' ? G.ColorOutput.Rgba : G.ColorOutput.IndexedPixels;
    const bytesPer = output === 'rgba' ? 4 : 1;
    const target = new Uint8Array(info.width * info.height * bytesPer);
    const decodeAll = (keep) => {
      const opts = new G.DecodeOptions();
      opts.setColorOutput(colour);
      const dec = opts.readInfo(gif);
      let frames = 0;
      let touched = 0;
      const kept = {};
      for (let frame; (frame = dec.readNextFrameInto(target)) !== null; frames++) {
        const pixels = target.subarray(0, frame.width * frame.height * bytesPer);
        touched += pixels[pixels.length >> 1] | 0;
        if (keep && keep.has(frames)) kept[frames] = workloads.sha1(pixels);
      }
      return { frames, touched, kept };
    };
    return {
      op: () => decodeAll(null),
      result() {
        const r = decodeAll(new Set(Object.keys(info.check).map(Number)));
        return { frames: r.frames, hashes: r.kept };
      },
    };
  };
}

/**
 * A synchronous loop adding every frame of the workload `repeat` times over (Frame.fromRgba,
 * then addFrame), as code that streams frames from elsewhere does; with `dispose`, each frame
 * is disposed of once added.
 */
function oursRgbaLoop(dispose) {
  return (G, { info, frames }) => {
    const { width, height } = info;
    return {
      op() {
        const enc = new G.Encoder(width, height);
        for (let r = 0; r < info.repeat; r++) {
          for (const pixels of frames) {
            const frame = G.Frame.fromRgba(width, height, pixels);
            enc.addFrame(frame);
            if (dispose) frame[Symbol.dispose]();
          }
        }
        return enc.getBuffer();
      },
      result: (gif) => ({ gif }),
    };
  };
}

// composeFrames over the same GIF: full-screen composed frames, each one's rgba read (a copy of
// the canvas per frame), hashed like the decoders' frames. The decoding inputs are full-screen
// opaque frames, so the composed frames equal the decoded ones.
function oursComposeFrames(_G, { gif, info }) {
  const { composeFrames } = loadAnimation().lib;
  const composeAll = (keep) => {
    let frames = 0;
    let touched = 0;
    const kept = {};
    for (const frame of composeFrames(gif)) {
      const pixels = frame.rgba;
      touched += pixels[pixels.length >> 1] | 0;
      if (keep && keep.has(frame.index)) kept[frame.index] = workloads.sha1(pixels);
      frames++;
    }
    return { frames, touched, kept };
  };
  return {
    op: () => composeAll(null),
    result() {
      const r = composeAll(new Set(Object.keys(info.check).map(Number)));
      return { frames: r.frames, hashes: r.kept };
    },
  };
}

function omggifDecode(_lib, { gif, info }) {
  const { GifReader } = require('omggif');
  return {
    op() {
      const reader = new GifReader(gif);
      const pixels = new Uint8Array(reader.width * reader.height * 4);
      const frames = reader.numFrames();
      for (let i = 0; i < frames; i++) reader.decodeAndBlitFrameRGBA(i, pixels);
      return frames;
    },
    result() {
      const reader = new GifReader(gif);
      const hashes = {};
      for (const k of Object.keys(info.check).map(Number)) {
        // The frames cover the whole screen, so a blit into a fresh buffer is the frame itself.
        const pixels = new Uint8Array(reader.width * reader.height * 4);
        reader.decodeAndBlitFrameRGBA(k, pixels);
        hashes[k] = workloads.sha1(pixels);
      }
      return { frames: reader.numFrames(), hashes };
    },
  };
}

function gifuctDecode(output) {
  return (_lib, { gif, info }) => {
    const { parseGIF, decompressFrames } = require('gifuct-js');
    const decode = () => decompressFrames(parseGIF(gif), output === 'rgba');
    return {
      op: () => decode().length,
      result() {
        const frames = decode();
        const hashes = {};
        for (const k of Object.keys(info.check).map(Number)) {
          const f = frames[k];
          hashes[k] = workloads.sha1(output === 'rgba' ? new Uint8Array(f.patch.buffer) : Uint8Array.from(f.pixels));
        }
        return { frames: frames.length, hashes };
      },
    };
  };
}

// ---------------------------------------------------------------------------------------------
// The groups, in the order of the table

const OURS_ENCODE = ['Encoder', 'Frame'];
const OURS_DECODE = ['DecodeOptions', 'Decoder'];

function encodeIndexedGroup(workload, title) {
  return {
    id: `enc-${workload}`, type: 'encode', title, workload, ref: 'giflib', jsRef: 'gifenc',
    rows: [
      { impl: 'gifsmith', ours: true, needs: OURS_ENCODE, js: oursIndexedEncode, check: 'indices', timedWith: 'giflib' },
      { impl: 'gifsmith wasm', ours: true, wasm: true, needs: OURS_ENCODE, js: oursIndexedEncode, check: 'indices', note: WASM_NOTE },
      { impl: 'giflib', native: 'encode', check: 'indices' },
      { impl: 'gifenc', pkg: 'gifenc', js: gifencIndexedEncode, check: 'indices' },
    ],
  };
}

function decodeGroup(workload, output, title) {
  const rows = [
    { impl: 'gifsmith', ours: true, needs: OURS_DECODE, js: oursDecode(output), timedWith: 'giflib' },
    { impl: 'gifsmith wasm', ours: true, wasm: true, needs: OURS_DECODE, js: oursDecode(output), note: WASM_NOTE },
    // The same without reading frame.buffer, whose every read is a copy: shows what that copy costs.
    {
      impl: 'gifsmith, buffer not read', ours: true, needs: OURS_DECODE, js: oursDecode(output, false),
      note: 'readNextFrame only, for comparison',
    },
    // Timed pass for pass in turn with the native row below, which is its yardstick, as the
    // first row is with giflib: two rows timed a minute apart would carry the machine's swings
    // between them (bench/paired.js).
    {
      impl: 'gifsmith readNextFrameInto', ours: true, needs: OURS_DECODE, js: oursDecodeInto(output), timedWith: 'gifsmith native',
      note: 'every frame into one reused Uint8Array',
    },
    { impl: 'giflib', native: 'decode' },
    {
      impl: 'gifsmith native', native: 'ours-decode',
      note: 'the core library from C++, no JavaScript, into one reused buffer: the figure readNextFrameInto aims at',
    },
  ];
  if (output === 'rgba') {
    rows.push({
      impl: 'gifsmith composeFrames', ours: true, needs: OURS_DECODE, animation: true, js: oursComposeFrames,
      note: 'gifsmith/animation, full-screen composed frames, rgba read',
    });
    rows.push({ impl: 'omggif', pkg: 'omggif', js: omggifDecode });
  }
  rows.push({ impl: 'gifuct-js', pkg: 'gifuct-js', js: gifuctDecode(output) });
  return {
    id: `dec-${workload}-${output}`, type: 'decode', title, workload, output,
    ref: 'giflib', jsRef: output === 'rgba' ? 'omggif' : 'gifuct-js', rows,
  };
}

// Rows marked `wasm` run the same calls on the WebAssembly build (the main entry with
// GIFSMITH_FORCE_WASM=1; bench/run.js skips them when dist/gifsmith.wasm is not built).
const WASM_NOTE = 'WebAssembly build (npm run build:wasm)';

const GROUPS = [
  encodeIndexedGroup('photo-indexed', 'Encode indices (LZW only): photo-like, 20 × 512×512, 256 colours'),
  encodeIndexedGroup('flat-indexed', 'Encode indices (LZW only): flat graphics, 20 × 512×512, 16 colours'),
  {
    id: 'enc-rgba-le256', type: 'encode', workload: 'rgba-le256', ref: 'giflib', jsRef: 'gifenc',
    title: 'Encode RGBA, at most 256 colours (exact palette): 5 × 512×512',
    rows: [
      { impl: 'gifsmith', ours: true, needs: OURS_ENCODE, js: oursRgbaEncode(undefined), check: 'rgba-exact', timedWith: 'giflib' },
      { impl: 'gifsmith wasm', ours: true, wasm: true, needs: OURS_ENCODE, js: oursRgbaEncode(undefined), check: 'rgba-exact', note: WASM_NOTE },
      {
        impl: 'giflib', native: 'encode-rgba', check: 'rgba-exact',
        note: 'C: exact palette by a hash of the colours seen, each pixel mapped to its index, EGifPutLine',
      },
      { impl: 'gif-encoder-2', pkg: 'gif-encoder-2', js: gifEncoder2RgbaEncode, check: 'psnr' },
      { impl: 'gifenc', pkg: 'gifenc', js: gifencRgbaEncode('rgb565'), check: 'psnr', note: 'PnnQuant, rgb565' },
    ],
  },
  {
    id: 'enc-rgba-photo', type: 'encode', workload: 'rgba-photo', ref: 'gif-encoder-2', jsRef: 'gifenc',
    title: 'Encode RGBA with quantisation, more than 256 colours: photo-like, 5 × 512×512',
    rows: [
      { impl: 'gifsmith speed 10', ours: true, needs: OURS_ENCODE, js: oursRgbaEncode(10), check: 'psnr' },
      { impl: 'gifsmith wasm speed 10', ours: true, wasm: true, needs: OURS_ENCODE, js: oursRgbaEncode(10), check: 'psnr', note: WASM_NOTE },
      { impl: 'gifsmith speed 1', ours: true, needs: OURS_ENCODE, js: oursRgbaEncode(1), check: 'psnr' },
      { impl: 'gif-encoder-2', pkg: 'gif-encoder-2', js: gifEncoder2RgbaEncode, check: 'psnr', note: 'NeuQuant, quality 10' },
      // gifenc's default rgb565 bins take about 4 s per frame of this many colours.
      { impl: 'gifenc', pkg: 'gifenc', js: gifencRgbaEncode('rgb444'), check: 'psnr', note: 'PnnQuant, rgb444' },
    ],
  },
  {
    id: 'anim-flat', type: 'animation', workload: 'flat-rgba-anim', ref: 'sharp', jsRef: null,
    title: 'Animation size: flat graphics, 20 × 512×512 RGBA frames, 14 colours (static background, moving boxes, typed marks)',
    rows: [
      {
        impl: 'gifsmith encodeAnimation', ours: true, needs: OURS_ENCODE, animation: true, js: oursEncodeAnimation, check: 'exact',
        note: 'changed rectangles, unchanged pixels transparent where smaller',
      },
      {
        impl: 'gifsmith full frames', ours: true, needs: OURS_ENCODE, js: oursRgbaEncode(undefined), check: 'exact',
        note: 'Encoder + Frame.fromRgba per frame',
      },
      { impl: 'sharp', pkg: 'sharp', async: true, js: sharpGif({}), check: 'lossy', note: 'its defaults (effort 7, dither 1)' },
      { impl: 'sharp effort 10', pkg: 'sharp', async: true, js: sharpGif({ effort: 10 }), check: 'lossy', note: 'its smallest-file setting' },
      { impl: 'gifenc', pkg: 'gifenc', js: gifencRgbaEncode('rgb565'), check: 'lossy', note: 'full frames, PnnQuant rgb565 per frame' },
    ],
  },
  animationVsGifsicleGroup('flat-rgba-anim', 'Animation vs gifsicle -O3: flat screen recording, 20 × 512×512 RGBA frames'),
  animationVsGifsicleGroup('corpus-muybridge', 'Animation vs gifsicle -O3: composed frames of wuffs/gifplayer-muybridge.gif, 380 × 472×298'),
  animationVsGifsicleGroup('corpus-fire', 'Animation vs gifsicle -O3: composed frames of giflib/pic/fire.gif, 33 × 30×60'),
  animationVsGifsicleGroup('corpus-waves', 'Animation vs gifsicle -O3: composed frames of libnsgif/data/waves.gif, 10 × 268×86'),
  animationVsGifsicleGroup('corpus-welcome2', 'Animation vs gifsicle -O3: composed frames of giflib/pic/welcome2.gif, 6 × 290×48'),
  {
    id: 'anim-memory', type: 'animation', workload: 'anim-600-small', ref: 'gifsicle -O3', jsRef: null, timeRatio: true,
    title: 'Animation memory: 600 × 128×128 RGBA frames, 200 colours (peak MB = growth of the resident set during one encode)',
    rows: [
      { impl: 'gifsmith encodeAnimation', ours: true, needs: OURS_ENCODE, animation: true, js: oursEncodeAnimation, check: 'exact' },
      { impl: 'gifsicle -O3', tool: 'gifsicle', js: gifsicleO3, check: 'lossy', note: 'on the plain full-frame GIF, its run alone (its memory is not in this process)' },
    ],
  },
  {
    id: 'neuquant', type: 'neuquant', workload: 'rgba-photo', ref: 'gif-encoder-2', jsRef: null,
    title: 'NeuQuant train + map every pixel from JavaScript: one photo-like 512×512 frame, 256 colours, sample factor 10',
    rows: [
      { impl: 'gifsmith', ours: true, needs: ['NeuQuant'], js: oursNeuQuant(10), note: 'NeuQuant class, RGBA, indexOf per pixel' },
      { impl: 'gif-encoder-2', pkg: 'gif-encoder-2', js: gifEncoder2NeuQuant(10), note: 'its TypedNeuQuant, RGB, lookupRGB per pixel' },
    ],
  },
  decodeGroup('photo-anim', 'indices', 'Decode to indices: photo-like animation, 100 × 512×512, 256 colours'),
  decodeGroup('photo-anim', 'rgba', 'Decode to RGBA: photo-like animation, 100 × 512×512, 256 colours'),
  decodeGroup('flat-anim', 'indices', 'Decode to indices: flat-graphics animation, 100 × 512×512, 16 colours'),
  decodeGroup('flat-anim', 'rgba', 'Decode to RGBA: flat-graphics animation, 100 × 512×512, 16 colours'),
  decodeGroup('photo-still', 'indices', 'Decode to indices: photo-like still, 4000×3000, 256 colours'),
  decodeGroup('photo-still', 'rgba', 'Decode to RGBA: photo-like still, 4000×3000, 256 colours'),
  {
    // Beside the 100-frame group above: the peak may not grow with the number of frames.
    id: 'dec-photo-anim-1000-rgba', type: 'decode', workload: 'photo-anim-1000', output: 'rgba', ref: 'giflib', jsRef: null,
    title: 'Decode memory: photo-like animation, 1000 × 512×512 to RGBA (peak MB against the 100-frame group above)',
    rows: [
      { impl: 'gifsmith', ours: true, needs: OURS_DECODE, js: oursDecode('rgba'), note: 'readNextFrame, buffer read once per frame' },
      { impl: 'gifsmith readNextFrameInto', ours: true, needs: OURS_DECODE, js: oursDecodeInto('rgba'), note: 'every frame into one reused Uint8Array' },
      { impl: 'giflib', native: 'decode', note: 'DGifSlurp holds every frame' },
    ],
  },
  {
    id: 'enc-rgba-loop', type: 'encode', workload: 'rgba-800x600', ref: 'gifsmith', jsRef: null,
    title: 'Encode memory: a synchronous loop adding 300 RGBA frames of 800×600, at most 256 colours (peak MB = growth during one encode)',
    rows: [
      { impl: 'gifsmith', ours: true, needs: OURS_ENCODE, js: oursRgbaLoop(false), check: 'rgba-exact', note: 'Frame.fromRgba + addFrame, frames left to the garbage collector' },
      { impl: 'gifsmith, frames disposed', ours: true, needs: OURS_ENCODE, js: oursRgbaLoop(true), check: 'rgba-exact', note: 'frame[Symbol.dispose]() after addFrame' },
    ],
  },
];

// Every row gets an id that is also a file name: GROUP--IMPL.
for (const group of GROUPS) {
  for (const row of group.rows) row.id = `${group.id}--${row.impl.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}`;
}

function findRow(id) {
  for (const group of GROUPS) {
    for (const row of group.rows) if (row.id === id) return { group, row };
  }
  return null;
}

module.exports = { GROUPS, findRow, rgbPsnr };
