// gifsmith/wasm in a browser: the WebAssembly build, fetched and compiled while it downloads. The
// named exports are those of the main entry and are ready when the import resolves (top-level
// await). Needs no bundler and no Node.js built-in: dist/wasm-runtime.mjs carries emnapi and the
// loader of wasm-host.js.
import { emnapiCore, emnapiRuntime, instantiate } from './dist/wasm-runtime.mjs';

const url = new URL('./dist/gifsmith.wasm', import.meta.url);

async function compile() {
  const response = fetch(url);
  if (typeof WebAssembly.compileStreaming === 'function') {
    try {
      return await WebAssembly.compileStreaming(response);
    } catch {
      // A server that does not send application/wasm: compile from the bytes instead.
    }
  }
  const bytes = await (await fetch(url)).arrayBuffer();
  return WebAssembly.compile(bytes);
}

if (typeof WebAssembly !== 'object' || !WebAssembly.validate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96,
  0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]))) {
  throw new Error('gifsmith: this browser has no WebAssembly SIMD, which the WebAssembly build needs ' +
    '(Chrome 91, Firefox 89, Safari 16.4 or later)');
}

const writeText = (fd, text) => (fd === 1 ? console.log : console.error)(text.replace(/\n$/, ''));
const { exports: gifsmith } = await instantiate({ source: await compile(), async: true, emnapiCore, emnapiRuntime, writeText });

export const {
  rgbaToHex,
  rgbToHex,
  hexToRgba,
  hexToRgb,
  indexedToRgba,
  indexedToHex,
  ColorOutput,
  DisposalMethod,
  Encoder,
  Decoder,
  DecodeOptions,
  Frame,
  NeuQuant,
} = gifsmith;

export default gifsmith;
