// ES module entry: the same addon object that require('gifsmith') returns, with its members as
// named exports. The names are listed by hand because a native module's exports cannot be
// detected statically.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const gifsmith = require('./index.js');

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
