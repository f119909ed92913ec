// ES module entry of gifsmith/animation: the same functions as require('gifsmith/animation').
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const animation = require('./animation.js');

export const { composeFrames, encodeAnimation, probe, quantize, optimize } = animation;

export default animation;
