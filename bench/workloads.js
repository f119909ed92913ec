'use strict';
// Deterministic generated images for the benchmark. Nothing is read from disk except the
// cache that this file fills itself: the same seed always gives the same pixels, so every
// implementation in a run, and every run on every machine, works on the same bytes.
//
// Encoding inputs are raw pixel files (indices with their palette, or RGBA); decoding inputs
// are GIF files written by a peer encoder (gifenc), so that they do not depend on ours.
// Everything lands in build/bench-cache/, keyed by a hash of this file: editing a generator
// regenerates its outputs, and a second run starts at once.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const ROOT = path.resolve(__dirname, '..');
const CACHE = path.join(ROOT, 'build', 'bench-cache');
// The decoding inputs depend on gifenc's output as well as on the generators.
function gifencVersion() {
  try {
    return require('gifenc/package.json').version;
  } catch {
    return 'none';
  }
}
const VERSION = crypto.createHash('sha1').update(fs.readFileSync(__filename)).update(gifencVersion()).digest('hex').slice(0, 10);

// ---------------------------------------------------------------------------------------------
// Random numbers and smooth noise

/** mulberry32: a small, fast 32-bit generator; plenty for test images. */
function prng(seed) {
  let a = seed >>> 0;
  return function next() {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * Adds one octave of value noise to `out` (width x height floats): random values on a
 * lattice with cell size `cell`, interpolated with smoothstep in both directions.
 */
function addValueNoise(out, width, height, cell, amplitude, random) {
  const gw = Math.ceil(width / cell) + 2;
  const gh = Math.ceil(height / cell) + 2;
  const lattice = new Float32Array(gw * gh);
  for (let i = 0; i < lattice.length; i++) lattice[i] = random() * 2 - 1;
  // Per-column lattice position and weight, computed once for every row.
  const gx = new Int32Array(width);
  const wx = new Float32Array(width);
  for (let x = 0; x < width; x++) {
    const fx = x / cell;
    gx[x] = Math.floor(fx);
    const t = fx - gx[x];
    wx[x] = t * t * (3 - 2 * t);
  }
  for (let y = 0; y < height; y++) {
    const fy = y / cell;
    const gy = Math.floor(fy);
    let ty = fy - gy;
    ty = ty * ty * (3 - 2 * ty);
    const row0 = gy * gw;
    const row1 = row0 + gw;
    const base = y * width;
    for (let x = 0; x < width; x++) {
      const i = gx[x];
      const t = wx[x];
      const top = lattice[row0 + i] + (lattice[row0 + i + 1] - lattice[row0 + i]) * t;
      const bottom = lattice[row1 + i] + (lattice[row1 + i + 1] - lattice[row1 + i]) * t;
      out[base + x] += amplitude * (top + (bottom - top) * ty);
    }
  }
}

/**
 * A photograph-like RGB field as three float planes in about 0..255: a luminance made of
 * several octaves of value noise (large shapes with finer detail), two slower chroma fields,
 * and per-pixel grain in luminance and colour. The grain is what makes real photographs hard
 * for LZW: at `grain` 36 a 256-colour dither of the field compresses to about 0.8 bytes per
 * pixel, as a dithered photograph does.
 */
function photoField(width, height, seed, grain) {
  const random = prng(seed);
  const n = width * height;
  const lum = new Float32Array(n);
  const cr = new Float32Array(n);
  const cb = new Float32Array(n);
  const scale = Math.max(width, height) / 512;
  let amplitude = 1;
  for (const cell of [120, 40, 12, 4, 2]) {
    addValueNoise(lum, width, height, Math.max(2, cell * scale), amplitude, random);
    amplitude *= 0.6;
  }
  for (const cell of [220, 90, 30]) {
    addValueNoise(cr, width, height, cell * scale, 0.8, random);
    addValueNoise(cb, width, height, cell * scale, 0.8, random);
  }
  const r = new Float32Array(n);
  const g = new Float32Array(n);
  const b = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const noise = (random() + random() - 1) * grain;
    const l = 128 + lum[i] * 110 + noise;
    r[i] = l + cr[i] * 90 + (random() - 0.5) * grain;
    g[i] = l - cr[i] * 36 - cb[i] * 36 + (random() - 0.5) * grain;
    b[i] = l + cb[i] * 90 + (random() - 0.5) * grain;
  }
  return { width, height, r, g, b };
}

// ---------------------------------------------------------------------------------------------
// Palettes and dithering

/** 256 colours: 8 levels of red and green, 4 of blue (index = r << 5 | g << 2 | b). */
function cubePalette() {
  const palette = new Uint8Array(256 * 3);
  for (let i = 0; i < 256; i++) {
    palette[3 * i] = Math.round(((i >> 5) & 7) * 255 / 7);
    palette[3 * i + 1] = Math.round(((i >> 2) & 7) * 255 / 7);
    palette[3 * i + 2] = Math.round((i & 3) * 255 / 3);
  }
  return palette;
}
const CUBE_LEVELS = [8, 8, 4];

const BAYER8 = (() => {
  const m = new Float32Array(64);
  for (let y = 0; y < 8; y++) {
    for (let x = 0; x < 8; x++) {
      let v = 0;
      for (let bit = 0; bit < 3; bit++) {
        const xb = (x >> bit) & 1;
        const yb = (y >> bit) & 1;
        v |= ((xb ^ yb) << (2 * (2 - bit) + 1)) | (yb << (2 * (2 - bit)));
      }
      m[y * 8 + x] = (v + 0.5) / 64 - 0.5;
    }
  }
  return m;
})();

function clampLevel(v, levels) {
  return v < 0 ? 0 : v > levels - 1 ? levels - 1 : v;
}

/** Ordered (8 x 8 Bayer) dither of a window of `field` into cube indices. */
function orderedDither(field, left, top, width, height) {
  const out = new Uint8Array(width * height);
  const [lr, lg, lb] = CUBE_LEVELS;
  const sr = (lr - 1) / 255;
  const sg = (lg - 1) / 255;
  const sb = (lb - 1) / 255;
  for (let y = 0; y < height; y++) {
    const src = (top + y) * field.width + left;
    for (let x = 0; x < width; x++) {
      const t = BAYER8[((y & 7) << 3) | (x & 7)];
      const i = src + x;
      const r = clampLevel(Math.round(field.r[i] * sr + t), lr);
      const g = clampLevel(Math.round(field.g[i] * sg + t), lg);
      const b = clampLevel(Math.round(field.b[i] * sb + t), lb);
      out[y * width + x] = (r << 5) | (g << 2) | b;
    }
  }
  return out;
}

/** Floyd-Steinberg error diffusion of a window of `field` into cube indices. */
function diffusionDither(field, left, top, width, height) {
  const out = new Uint8Array(width * height);
  const planes = [field.r, field.g, field.b];
  const shifts = [5, 2, 0];
  // Two rows of carried error per channel.
  const cur = [0, 1, 2].map(() => new Float32Array(width + 2));
  const next = [0, 1, 2].map(() => new Float32Array(width + 2));
  for (let y = 0; y < height; y++) {
    for (let c = 0; c < 3; c++) next[c].fill(0);
    const src = (top + y) * field.width + left;
    for (let x = 0; x < width; x++) {
      let index = 0;
      for (let c = 0; c < 3; c++) {
        const levels = CUBE_LEVELS[c];
        const step = 255 / (levels - 1);
        const want = planes[c][src + x] + cur[c][x + 1];
        const level = clampLevel(Math.round(want / step), levels);
        const err = want - level * step;
        cur[c][x + 2] += err * (7 / 16);
        next[c][x] += err * (3 / 16);
        next[c][x + 1] += err * (5 / 16);
        next[c][x + 2] += err * (1 / 16);
        index |= level << shifts[c];
      }
      out[y * width + x] = index;
    }
    for (let c = 0; c < 3; c++) {
      const t = cur[c];
      cur[c] = next[c];
      next[c] = t;
    }
  }
  return out;
}

/** RGB bytes of a window of `field`, rounded and clamped, with alpha 255: many colours. */
function clampRgbaFromField(field, left, top, width, height) {
  const out = new Uint8Array(width * height * 4);
  const clamp = (v) => (v <= 0 ? 0 : v >= 255 ? 255 : Math.round(v));
  for (let y = 0; y < height; y++) {
    const src = (top + y) * field.width + left;
    for (let x = 0; x < width; x++) {
      const i = src + x;
      const o = (y * width + x) * 4;
      out[o] = clamp(field.r[i]);
      out[o + 1] = clamp(field.g[i]);
      out[o + 2] = clamp(field.b[i]);
      out[o + 3] = 255;
    }
  }
  return out;
}

/** Expands indices through an RGB palette into RGBA with alpha 255. */
function indicesToRgba(indices, palette) {
  const out = new Uint8Array(indices.length * 4);
  for (let i = 0; i < indices.length; i++) {
    const p = indices[i] * 3;
    out[4 * i] = palette[p];
    out[4 * i + 1] = palette[p + 1];
    out[4 * i + 2] = palette[p + 2];
    out[4 * i + 3] = 255;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Flat graphics: 16 colours, rectangles, glyph-like marks

const FLAT_PALETTE = Uint8Array.from([
  255, 255, 255, 0, 0, 0, 230, 57, 70, 241, 250, 238, 168, 218, 220, 69, 123, 157, 29, 53, 87,
  255, 183, 3, 251, 133, 0, 33, 158, 188, 142, 202, 230, 2, 48, 71, 106, 76, 147, 128, 128, 128,
  200, 200, 200, 60, 179, 113,
]);

/** 64 random 5 x 7 glyph bitmaps, drawn at twice their size: text as a screen shows it. */
function makeGlyphs(random) {
  const glyphs = [];
  for (let g = 0; g < 64; g++) {
    const bits = new Uint8Array(35);
    for (let i = 0; i < 35; i++) bits[i] = random() < 0.42 ? 1 : 0;
    glyphs.push(bits);
  }
  return glyphs;
}

function fillRect(out, width, height, x0, y0, w, h, colour) {
  const x1 = Math.min(width, x0 + w);
  const y1 = Math.min(height, y0 + h);
  for (let y = Math.max(0, y0); y < y1; y++) out.fill(colour, y * width + Math.max(0, x0), y * width + x1);
}

function drawGlyph(out, width, height, glyph, x0, y0, colour) {
  for (let gy = 0; gy < 7; gy++) {
    for (let gx = 0; gx < 5; gx++) {
      if (glyph[gy * 5 + gx]) fillRect(out, width, height, x0 + gx * 2, y0 + gy * 2, 2, 2, colour);
    }
  }
}

/** A deterministic animation of user-interface-like frames; frame t moves boxes and edits text. */
function flatFrames(width, height, frames, seed) {
  const random = prng(seed);
  const glyphs = makeGlyphs(random);
  const boxes = [];
  for (let i = 0; i < 14; i++) {
    boxes.push({
      x: Math.floor(random() * width),
      y: Math.floor(random() * height),
      w: 20 + Math.floor(random() * width * 0.35),
      h: 12 + Math.floor(random() * height * 0.25),
      dx: Math.floor(random() * 7) - 3,
      dy: Math.floor(random() * 5) - 2,
      colour: 2 + Math.floor(random() * 14),
    });
  }
  const textLines = [];
  for (let line = 0; line < 12; line++) {
    const chars = [];
    for (let c = 0; c < 30; c++) chars.push(random() < 0.18 ? -1 : Math.floor(random() * 64));
    textLines.push(chars);
  }
  const out = [];
  for (let t = 0; t < frames; t++) {
    const img = new Uint8Array(width * height);
    for (const box of boxes) {
      // Boxes drift and wrap around, so that late frames are as busy as early ones.
      const x = ((((box.x + box.dx * t) % width) + width) % width) - (box.w >> 1);
      const y = ((((box.y + box.dy * t) % height) + height) % height) - (box.h >> 1);
      fillRect(img, width, height, x, y, box.w, box.h, box.colour);
      fillRect(img, width, height, x, y, box.w, 2, 1);
    }
    // A text panel whose characters change a little from frame to frame.
    const px = Math.floor(width * 0.08);
    const py = Math.floor(height * 0.45);
    fillRect(img, width, height, px - 6, py - 6, 12 * 30 + 12, 12 * 18 + 12, 3);
    for (let line = 0; line < textLines.length; line++) {
      const chars = textLines[line];
      chars[Math.floor(random() * chars.length)] = Math.floor(random() * 64);
      for (let c = 0; c < chars.length; c++) {
        if (chars[c] >= 0) drawGlyph(img, width, height, glyphs[chars[c]], px + c * 12, py + line * 18, 1);
      }
    }
    out.push(img);
  }
  return out;
}

/**
 * A screen recording of flat graphics, as RGBA: a static background (one frame of flatFrames:
 * boxes and a text panel) with a few boxes moving over it and a line of marks being typed,
 * one more mark per frame, with a blinking cursor. Most of each frame stays as it was, as in
 * a recorded user interface; what changes is spread over several places of the screen.
 */
function flatRecordingFrames(width, height, frames, seed) {
  const random = prng(seed);
  const [background] = flatFrames(width, height, 1, seed + 1);
  const glyphs = makeGlyphs(random);
  const movers = [];
  for (let i = 0; i < 4; i++) {
    movers.push({
      x: Math.floor(random() * width),
      y: Math.floor(random() * height),
      w: 36 + Math.floor(random() * 60),
      h: 24 + Math.floor(random() * 40),
      dx: 3 + Math.floor(random() * 6),
      dy: Math.floor(random() * 7) - 3,
      colour: 2 + Math.floor(random() * 14),
    });
  }
  const typed = [];
  for (let c = 0; c < frames; c++) typed.push(Math.floor(random() * 64));
  const lineX = Math.floor(width * 0.1);
  const lineY = Math.floor(height * 0.12);
  const out = [];
  for (let t = 0; t < frames; t++) {
    const img = Uint8Array.from(background);
    for (const box of movers) {
      const x = ((((box.x + box.dx * t) % width) + width) % width) - (box.w >> 1);
      const y = ((((box.y + box.dy * t) % height) + height) % height) - (box.h >> 1);
      fillRect(img, width, height, x, y, box.w, box.h, box.colour);
      fillRect(img, width, height, x, y, box.w, 3, 1);
      drawGlyph(img, width, height, glyphs[box.colour], x + 4, y + 6, 0);
    }
    fillRect(img, width, height, lineX - 4, lineY - 4, 12 * frames + 16, 22, 0);
    for (let c = 0; c <= t; c++) drawGlyph(img, width, height, glyphs[typed[c]], lineX + c * 12, lineY, 1);
    if (t % 2 === 0) fillRect(img, width, height, lineX + (t + 1) * 12, lineY, 2, 14, 2);
    out.push(indicesToRgba(img, FLAT_PALETTE));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Photo-like animations: a window panning over one large field, dithered per frame

function photoFrames(width, height, frames, seed, dither, grain) {
  const panX = 4;
  const panY = 2;
  const field = photoField(width + panX * frames, height + panY * frames, seed, grain);
  const out = [];
  for (let t = 0; t < frames; t++) out.push(dither(field, t * panX, t * panY, width, height));
  return out;
}

function photoRgbaFrames(width, height, frames, seed, grain) {
  const panX = 6;
  const panY = 3;
  const field = photoField(width + panX * frames, height + panY * frames, seed, grain);
  const out = [];
  for (let t = 0; t < frames; t++) out.push(clampRgbaFromField(field, t * panX, t * panY, width, height));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Animations from the shared corpus, composed into full-screen frames by gifsmith/animation's
// composeFrames (checked against ImageMagick and the corpus's reference frames in the tests)

function findCorpus() {
  const candidates = [process.env.GIFSMITH_CORPUS, path.resolve(ROOT, '../shared/corpus'), path.resolve(ROOT, '../../shared/corpus')];
  return candidates.filter(Boolean).find((dir) => fs.existsSync(path.join(dir, 'expected.json'))) || null;
}

function corpusFrames(relative) {
  const corpus = findCorpus();
  if (!corpus) throw new Error('the shared GIF corpus is not found (set GIFSMITH_CORPUS)');
  const { composeFrames } = require(path.join(ROOT, 'animation.js'));
  const frames = [...composeFrames(fs.readFileSync(path.join(corpus, relative)))];
  return { frames: frames.map((f) => f.rgba), width: frames[0].width, height: frames[0].height, count: frames.length };
}

// Many small frames of 200 colours: a fixed background of 150 colours and a box of 50 more
// colours drifting over it.
function manySmallFrames(width, height, frames) {
  const out = [];
  for (let t = 0; t < frames; t++) {
    const img = new Uint8Array(width * height * 4);
    const bx = (t * 3) % (width - 28);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const box = x >= bx && x < bx + 28 && y >= 40 && y < 80;
        const c = box ? 150 + ((x + y + t) % 50) : (x * 5 + y * 3) % 150;
        const o = (y * width + x) * 4;
        img[o] = c;
        img[o + 1] = 255 - c;
        img[o + 2] = (c * 3) & 255;
        img[o + 3] = 255;
      }
    }
    out.push(img);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The workloads

const SIZE = 512;

/** Encoding inputs. kind 'indexed': frames of indices and a palette; kind 'rgba': RGBA frames. */
const ENCODE = {
  'photo-indexed': {
    title: 'photo-like indexed, 256 colours, diffusion dither',
    kind: 'indexed', width: SIZE, height: SIZE, frames: 20, colours: 256,
    make: () => ({ frames: photoFrames(SIZE, SIZE, 20, 11, diffusionDither, 36), palette: cubePalette() }),
  },
  'flat-indexed': {
    title: 'flat graphics indexed, 16 colours',
    kind: 'indexed', width: SIZE, height: SIZE, frames: 20, colours: 16,
    make: () => ({ frames: flatFrames(SIZE, SIZE, 20, 12), palette: FLAT_PALETTE }),
  },
  'rgba-le256': {
    title: 'RGBA <= 256 colours (photo-like, ordered dither)',
    kind: 'rgba', width: SIZE, height: SIZE, frames: 5,
    make: () => ({ frames: photoFrames(SIZE, SIZE, 5, 13, orderedDither, 36).map((f) => indicesToRgba(f, cubePalette())) }),
  },
  'rgba-photo': {
    title: 'RGBA photo-like, > 256 colours',
    kind: 'rgba', width: SIZE, height: SIZE, frames: 5,
    make: () => ({ frames: photoRgbaFrames(SIZE, SIZE, 5, 14, 8) }),
  },
  'flat-rgba-anim': {
    title: 'flat-graphics screen recording as RGBA: static background, moving boxes, typed marks',
    kind: 'rgba', width: SIZE, height: SIZE, frames: 20, colours: 16,
    make: () => ({ frames: flatRecordingFrames(SIZE, SIZE, 20, 15) }),
  },
  'rgba-800x600': {
    // Added 30 times over by the memory rows, as 300 frames (`repeat`).
    title: 'RGBA <= 256 colours, 10 distinct frames of 800x600 (photo-like, ordered dither)',
    kind: 'rgba', width: 800, height: 600, frames: 10, repeat: 30,
    make: () => ({ frames: photoFrames(800, 600, 10, 16, orderedDither, 36).map((f) => indicesToRgba(f, cubePalette())) }),
  },
  'anim-600-small': {
    title: '600 frames of 128x128, 200 colours, a box drifting over a fixed background',
    kind: 'rgba', width: 128, height: 128, frames: 600, colours: 200,
    make: () => ({ frames: manySmallFrames(128, 128, 600) }),
  },
};
// Screen size and frame count of these come from the file.
for (const [name, file] of [
  ['corpus-muybridge', 'wuffs/gifplayer-muybridge.gif'],
  ['corpus-fire', 'giflib/pic/fire.gif'],
  ['corpus-waves', 'libnsgif/data/waves.gif'],
  ['corpus-welcome2', 'giflib/pic/welcome2.gif'],
]) {
  ENCODE[name] = {
    title: `the composed frames of ${file} (shared corpus)`,
    kind: 'rgba', fromFile: true,
    make: () => corpusFrames(file),
  };
}

/** Decoding inputs: GIFs written by gifenc from generated indices. */
const DECODE = {
  'photo-anim': {
    title: 'photo-like animation, 100 x 512x512, 256 colours',
    width: SIZE, height: SIZE, frames: 100, colours: 256,
    make: () => ({ frames: photoFrames(SIZE, SIZE, 100, 21, orderedDither, 42), palette: cubePalette() }),
  },
  'flat-anim': {
    title: 'flat-graphics animation, 100 x 512x512, 16 colours',
    width: SIZE, height: SIZE, frames: 100, colours: 16,
    make: () => ({ frames: flatFrames(SIZE, SIZE, 100, 22), palette: FLAT_PALETTE }),
  },
  // The frames of photo-anim ten times over, for the memory of long decodes.
  'photo-anim-1000': {
    title: 'photo-like animation, 1000 x 512x512 (photo-anim ten times over), 256 colours',
    width: SIZE, height: SIZE, frames: 1000, colours: 256, repeatOf: 'photo-anim',
  },
  'photo-still': {
    title: 'photo-like still, 4000x3000, 256 colours',
    width: 4000, height: 3000, frames: 1, colours: 256,
    make: () => ({ frames: photoFrames(4000, 3000, 1, 23, orderedDither, 42), palette: cubePalette() }),
  },
};

// ---------------------------------------------------------------------------------------------
// Cache

/** Removes files of earlier generator versions, which no run will read again. */
function pruneCache() {
  if (!fs.existsSync(CACHE)) return;
  for (const file of fs.readdirSync(CACHE)) {
    const m = /^([a-z0-9-]+)\.([0-9a-f]{10})\./.exec(file);
    if (m && m[2] !== VERSION && (ENCODE[m[1]] || DECODE[m[1]])) fs.rmSync(path.join(CACHE, file), { force: true });
  }
}

function cachePath(name) {
  return path.join(CACHE, `${name}.${VERSION}`);
}

function sha1(bytes) {
  return crypto.createHash('sha1').update(bytes).digest('hex');
}

function writeAtomic(file, bytes) {
  const tmp = `${file}.tmp${process.pid}`;
  fs.writeFileSync(tmp, bytes);
  fs.renameSync(tmp, file);
}

/** Writes one encoding workload's raw files unless they are there: NAME.pixels, NAME.palette, NAME.json. */
function ensureEncode(name) {
  const spec = ENCODE[name];
  const meta = `${cachePath(name)}.json`;
  if (fs.existsSync(meta)) return JSON.parse(fs.readFileSync(meta, 'utf8'));
  fs.mkdirSync(CACHE, { recursive: true });
  const made = spec.make();
  const pixels = Buffer.concat(made.frames.map((f) => Buffer.from(f.buffer, f.byteOffset, f.byteLength)));
  writeAtomic(`${cachePath(name)}.pixels`, pixels);
  if (made.palette) writeAtomic(`${cachePath(name)}.palette`, made.palette);
  const info = {
    name, title: spec.title, kind: spec.kind, width: made.width ?? spec.width, height: made.height ?? spec.height,
    frames: made.count ?? spec.frames, colours: spec.colours || null, repeat: spec.repeat || 1,
    pixels: `${cachePath(name)}.pixels`, palette: made.palette ? `${cachePath(name)}.palette` : null,
  };
  writeAtomic(meta, JSON.stringify(info));
  return info;
}

/** Loads an encoding workload: { info, frames: [Uint8Array], palette }. */
function loadEncode(name) {
  const info = ensureEncode(name);
  const all = fs.readFileSync(info.pixels);
  const bpp = info.kind === 'rgba' ? 4 : 1;
  const frameBytes = info.width * info.height * bpp;
  const frames = [];
  // Each frame in an ArrayBuffer of its own: some peers view `pixels.buffer` from offset 0.
  for (let f = 0; f < info.frames; f++) frames.push(new Uint8Array(all.subarray(f * frameBytes, (f + 1) * frameBytes)));
  const palette = info.palette ? new Uint8Array(fs.readFileSync(info.palette)) : null;
  return { info, frames, palette };
}

function bitsFor(colours) {
  let bits = 1;
  while ((1 << bits) < colours) bits++;
  return bits;
}

/**
 * Writes one decoding input unless it is there: NAME.gif (gifenc, global palette, looping,
 * not interlaced) and NAME.json with the SHA-1 of the source indices and RGBA of the frames
 * that the correctness checks look at (the first and the last).
 */
function ensureDecode(name) {
  const spec = DECODE[name];
  const meta = `${cachePath(name)}.json`;
  if (fs.existsSync(meta)) return JSON.parse(fs.readFileSync(meta, 'utf8'));
  fs.mkdirSync(CACHE, { recursive: true });
  if (spec.repeatOf) return repeatDecode(name, spec);
  const { GIFEncoder } = require('gifenc');
  const made = spec.make();
  const palette = [];
  for (let i = 0; i < made.palette.length; i += 3) palette.push([made.palette[i], made.palette[i + 1], made.palette[i + 2]]);
  const enc = GIFEncoder({ initialCapacity: spec.width * spec.height * spec.frames });
  const colorDepth = bitsFor(spec.colours);
  made.frames.forEach((frame, t) => {
    enc.writeFrame(frame, spec.width, spec.height, {
      palette: t === 0 ? palette : undefined, delay: 40, repeat: 0, colorDepth,
    });
  });
  enc.finish();
  const gif = enc.bytes();
  writeAtomic(`${cachePath(name)}.gif`, gif);
  const checkFrames = [...new Set([0, spec.frames - 1])];
  const check = {};
  for (const f of checkFrames) {
    check[f] = { indices: sha1(made.frames[f]), rgba: sha1(indicesToRgba(made.frames[f], made.palette)) };
  }
  const info = {
    name, title: spec.title, width: spec.width, height: spec.height, frames: spec.frames,
    colours: spec.colours, gif: `${cachePath(name)}.gif`, bytes: gif.length,
    bytesPerPixel: gif.length / (spec.width * spec.height * spec.frames), check,
  };
  writeAtomic(meta, JSON.stringify(info));
  return info;
}

/** Where the first frame's blocks start in a GIF: after the screen, its colour table and the application extensions. */
function framesStart(gif) {
  let at = 13 + (gif[10] & 0x80 ? 3 << ((gif[10] & 7) + 1) : 0);
  while (gif[at] === 0x21 && gif[at + 1] === 0xff) {
    at += 2;
    while (gif[at] !== 0) at += gif[at] + 1;
    at++;
  }
  return at;
}

/** A GIF whose frames are those of another decoding input, `times` times over. */
function repeatDecode(name, spec) {
  const source = ensureDecode(spec.repeatOf);
  const times = spec.frames / source.frames;
  const gif = fs.readFileSync(source.gif);
  const start = framesStart(gif);
  const body = gif.subarray(start, gif.length - 1); // without the trailer
  const out = Buffer.concat([gif.subarray(0, start), ...Array(times).fill(body), Buffer.from([0x3b])]);
  writeAtomic(`${cachePath(name)}.gif`, out);
  const last = source.frames - 1;
  const info = {
    name, title: spec.title, width: spec.width, height: spec.height, frames: spec.frames,
    colours: spec.colours, gif: `${cachePath(name)}.gif`, bytes: out.length,
    bytesPerPixel: out.length / (spec.width * spec.height * spec.frames),
    check: { 0: source.check[0], [spec.frames - 1]: source.check[last] },
  };
  writeAtomic(`${cachePath(name)}.json`, JSON.stringify(info));
  return info;
}

module.exports = {
  CACHE, VERSION, pruneCache, ENCODE, DECODE, ensureEncode, loadEncode, ensureDecode, sha1, bitsFor,
  // Exposed for tuning and for the harness's own checks.
  prng, photoField, orderedDither, diffusionDither, flatFrames, flatRecordingFrames, cubePalette, indicesToRgba,
};
