// Compiled with `tsc --noEmit` (test/types.test.js): every member of the public API used as the
// declarations promise, and wrong uses that must stay compile errors. Never run.
import {
  ColorOutput,
  DecodeOptions,
  Decoder,
  DisposalMethod,
  Encoder,
  Frame,
  NeuQuant,
  hexToRgb,
  hexToRgba,
  indexedToHex,
  indexedToRgba,
  rgbToHex,
  rgbaToHex,
  type DecodeError,
  type DecodeFaultReason,
  type GifsmithError,
  type Status,
} from 'gifsmith';
import { composeFrames, encodeAnimation, optimize, quantize, type AnimationFrame, type ComposedFrame, type Quantized } from 'gifsmith/animation';
import gifsmithCjs = require('gifsmith');

const bytes = new Uint8Array(16);
const buf: Buffer = Buffer.alloc(4);

// Colour functions
const hexes: string[] = rgbaToHex(bytes);
rgbaToHex(bytes, true, false);
rgbaToHex(bytes, null, undefined);
rgbToHex(buf, true);
const rgba: Buffer = hexToRgba(['#fff', 'abc']);
const rgb: Buffer = hexToRgb(Object.freeze(['#fff'] as const));
indexedToRgba(bytes, buf);
indexedToRgba(bytes, buf, 3);
indexedToRgba(bytes, buf, null);
indexedToHex(bytes, buf, 0, true, true);
void [hexes, rgba, rgb];
// @ts-expect-error a number array is not bytes
rgbaToHex([1, 2, 3, 4]);
// @ts-expect-error hexToRgba takes an array of strings
hexToRgba('#fff');
// @ts-expect-error transparent is a number
indexedToRgba(bytes, buf, '3');

// Enumerations
const rgbaOut: 0 = ColorOutput.Rgba;
const indexedOut: 1 = ColorOutput.IndexedPixels;
const disposals: DisposalMethod[] = [DisposalMethod.Any, DisposalMethod.Keep, DisposalMethod.Background, DisposalMethod.Previous];
void [rgbaOut, indexedOut, disposals];
// @ts-expect-error no member of that name
void DisposalMethod.None;
// @ts-expect-error 4 names no disposal method
const noDisposal: DisposalMethod = 4;
void noDisposal;

// Frame
const f1: Frame = Frame.fromRgba(2, 2, bytes);
Frame.fromRgba(2, 2, bytes, 10);
Frame.fromRgba(2, 2, bytes, null);
Frame.fromRgb(2, 2, new Uint8Array(12), 1);
Frame.fromIndexedPixels(2, 2, new Uint8Array(4));
Frame.fromIndexedPixels(2, 2, new Uint8Array(4), buf, 0);
Frame.fromIndexedPixels(2, 2, new Uint8Array(4), null, null);
Frame.fromHex(1, 1, ['#fff'], 5);
const pixels: Buffer = f1.buffer;
const palette: Buffer | null = f1.palette;
f1.setBuffer(bytes);
f1.setPalette(buf);
f1.setPalette();
f1.setPalette(null);
f1.delay = 10;
f1.dispose = DisposalMethod.Background;
f1.dispose = 3;
const d: DisposalMethod = f1.dispose;
f1.transparent = 5;
f1.transparent = null;
const t: number | null = f1.transparent;
f1.needsUserInput = true;
f1.top = 1;
f1.left = 1;
f1.width = 2;
f1.height = 2;
f1.interlaced = false;
void [pixels, palette, d, t];
// @ts-expect-error Frame has no public constructor
new Frame();
// @ts-expect-error buffer is read-only
f1.buffer = buf;
// @ts-expect-error palette is read-only; use setPalette
f1.palette = buf;
// @ts-expect-error delay is a number of hundredths of a second
f1.delay = '10';
// @ts-expect-error the factories need the pixels
Frame.fromRgba(2, 2);

// NeuQuant
const nq = new NeuQuant(10, 256, bytes);
const mapRgb: Buffer = nq.colorMapRgb();
const mapRgba: Buffer = nq.colorMapRgba();
const index: number = nq.indexOf(new Uint8Array(4));
const entry: Buffer | null = nq.lookup(0);
const mapped: void = nq.mapPixel(new Uint8Array(4));
void [mapRgb, mapRgba, index, entry, mapped];
// @ts-expect-error all three constructor arguments are required
new NeuQuant(10, 256);

// Encoder
const enc = new Encoder(2, 2);
new Encoder(2, 2, buf);
new Encoder(2, 2, null);
enc.setRepeat(-1);
enc.addFrame(f1);
const out: Buffer = enc.getBuffer();
const encPalette: Buffer | null = enc.palette;
const size: number = enc.width * enc.height;
void [out, encPalette, size];
// @ts-expect-error width is read-only
enc.width = 3;
// @ts-expect-error addFrame takes a Frame
enc.addFrame({ width: 2, height: 2 });

// Decoding
const opts = new DecodeOptions();
opts.setColorOutput(ColorOutput.Rgba);
opts.setMemoryLimit(1_000_000);
opts.checkFrameConsistency(true);
opts.checkLzwEndCode(false);
opts.allowUnknownBlocks(true);
opts.skipFrameDecoding(false);
const dec1: Decoder = opts.readInfo(out);
const dec2 = new Decoder(out);
new Decoder(out, opts);
new Decoder(out, null);
const screen: [number, number] = [dec2.width, dec2.height];
const bg: number | null = dec2.bgColor;
const global: Buffer | null = dec2.globalPalette;
const loops: number = dec2.loops;
const current: Buffer = dec2.palette;
const line: number = dec2.lineLength + dec2.bufferSize;
const info: Frame | null = dec1.nextFrameInfo();
for (let frame = dec2.readNextFrame(); frame !== null; frame = dec2.readNextFrame()) {
  const delayInHundredths: number = frame.delay;
  void delayInHundredths;
}
void [screen, bg, global, loops, current, line, info];
// @ts-expect-error options must be a DecodeOptions
new Decoder(out, { memoryLimit: 10 });
// @ts-expect-error setColorOutput takes a ColorOutput member
opts.setColorOutput(2);
// @ts-expect-error setters do not chain
opts.setMemoryLimit(10).checkLzwEndCode(true);
// @ts-expect-error a frame may be null at the end of the stream
const notNull: Frame = dec2.readNextFrame();
void notNull;
const reused = new Uint8Array(dec2.width * dec2.height * 4);
const into: Frame | null = dec2.readNextFrameInto(reused);
void into;
// @ts-expect-error the target must be a Uint8Array
dec2.readNextFrameInto(new Float32Array(4));
// Every class that owns native memory can be disposed of, also by `using`.
for (const owner of [f1, enc, dec2, new NeuQuant(10, 256, reused)]) owner[Symbol.dispose]();
// @ts-expect-error disposal takes no argument
f1[Symbol.dispose](true);

// Errors
try {
  enc.addFrame(f1);
} catch (e) {
  const err = e as GifsmithError;
  const code: Status = err.code;
  const message: string = err.message;
  void [code, message];
}
try {
  new Decoder(bytes);
} catch (e) {
  const err = e as DecodeError;
  const reason: DecodeFaultReason = err.reason;
  if (reason === 'UnexpectedEof' || reason === 'TooLarge') void reason;
}
// @ts-expect-error not a reason of the decoder
const badReason: DecodeFaultReason = 'unexpected end of file';
void badReason;
// @ts-expect-error not a status name
const badStatus: Status = 'ERR_INVALID_ARG';
void badStatus;

// The CommonJS view is the same object
const viaRequire: typeof Encoder = gifsmithCjs.Encoder;
void viaRequire;

// gifsmith/animation
const composed: ComposedFrame[] = [...composeFrames(out)];
for (const frame of composeFrames(out, { memoryLimit: -1 })) {
  const [w, h, delay, at]: number[] = [frame.width, frame.height, frame.delay, frame.index];
  const screenPixels: Buffer = frame.rgba;
  void [w, h, delay, at, screenPixels];
}
const frames: AnimationFrame[] = composed.map((c) => ({ rgba: c.rgba, delay: c.delay }));
const animated: Buffer = encodeAnimation(frames, { width: 2, height: 2, repeat: 0, delay: 5, speed: 10 });
encodeAnimation(composed);
encodeAnimation(new Set(frames), null);
encodeAnimation(frames, { colors: 64, dither: 'ordered', alphaThreshold: 1, palette: 'global', tolerance: 4, lossy: 80 });
// @ts-expect-error not a dithering mode
encodeAnimation(frames, { dither: 'random' });
const reduced: Quantized = quantize(out, { width: 2, height: 2, colors: 16, dither: 'floyd-steinberg', alphaThreshold: 200, speed: 3, threads: 2 });
const [reducedPalette, reducedIndices, reducedTransparent]: [Buffer, Buffer, number | null] = [reduced.palette, reduced.indices, reduced.transparent];
void [reducedPalette, reducedIndices, reducedTransparent];
const smaller: Buffer = optimize(out, { lossy: 40, colors: 128, dither: 'none', tolerance: 2, speed: 10, memoryLimit: -1 });
void smaller;
// @ts-expect-error optimize takes no palette mode
optimize(out, { palette: 'global' });
void animated;
// @ts-expect-error unknown option
encodeAnimation(frames, { loop: 3 });
// @ts-expect-error a frame needs its rgba bytes
encodeAnimation([{ delay: 3 }]);
// @ts-expect-error composeFrames takes bytes
composeFrames('anim.gif');

// gifsmith/promises and probe.
import * as gifPromises from 'gifsmith/promises';
import { probe as probeSync } from 'gifsmith/animation';
async function promiseUsage(gifBytes: Buffer, rgba: Buffer): Promise<void> {
  const controller = new AbortController();
  const made: Buffer = await gifPromises.encodeAnimation([{ rgba }], {
    width: 1, height: 1, threads: 2, signal: controller.signal,
    onProgress: ({ done, total }) => { const d: number = done; const t: number | undefined = total; void d; void t; },
  });
  async function* frames() { yield { rgba }; }
  await gifPromises.encodeAnimation(frames(), { width: 1, height: 1 });
  const info: gifPromises.GifProbe = await gifPromises.probe(made, { memoryLimit: -1 });
  const count: number = info.frameCount + probeSync(gifBytes).duration;
  void count;
  const q: gifPromises.Quantized = await gifPromises.quantize(rgba, { colors: 16, width: 1, height: 1, dither: 'ordered', signal: controller.signal });
  const index: number | null = q.transparent;
  void index;
  const smaller: Buffer = await gifPromises.optimize(gifBytes, { lossy: 80, onProgress: ({ done }) => void done });
  void smaller;
  // @ts-expect-error optimize has no palette option
  await gifPromises.optimize(gifBytes, { palette: 'global' });
  for await (const frame of gifPromises.composeFrames(gifBytes, { signal: controller.signal })) {
    const b: Buffer = frame.rgba;
    void b;
  }
}
void promiseUsage;
