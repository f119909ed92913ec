// ES module entry of gifsmith/promises: the same functions as require('gifsmith/promises').
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const promises = require('./promises.js');

export const { composeFrames, encodeAnimation, probe, quantize, optimize } = promises;

export default promises;
