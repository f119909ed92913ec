// ES module entry of gifsmith/wasm: the same object that require('gifsmith/wasm') returns, with its
// members as named exports (the same names as the main entry's). They are listed by hand because
// a Node-API module's exports cannot be detected statically.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const gifsmith = require('./wasm.js');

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
