// Draws four frames on a canvas, encodes them into an animated GIF, shows it, decodes it into
// canvases and reports whether every decoded frame equals the frame drawn. Served from the
// package folder, so that ../../wasm.browser.mjs and ../../dist/ are reachable.
import { Encoder, Decoder, DecodeOptions, ColorOutput, Frame } from '../../wasm.browser.mjs';

const source = document.getElementById('source');
const { width, height } = source;
const context = source.getContext('2d', { willReadFrequently: true });
const colours = ['#d03020', '#2080d0', '#30a040', '#e0c020'];

const drawn = colours.map((colour, i) => {
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, width, height);
  context.fillStyle = colour;
  context.fillRect(4 + i * 12, 8, 16, 24);
  return new Uint8Array(context.getImageData(0, 0, width, height).data);
});

const encoder = new Encoder(width, height);
encoder.setRepeat(0);
for (const rgba of drawn) {
  const frame = Frame.fromRgba(width, height, rgba);
  frame.delay = 20;
  encoder.addFrame(frame);
}
const gif = encoder.getBuffer();
document.getElementById('gif').src = URL.createObjectURL(new Blob([gif], { type: 'image/gif' }));

const options = new DecodeOptions();
options.setColorOutput(ColorOutput.Rgba);
const decoder = options.readInfo(gif);
const decoded = [];
for (let frame = decoder.readNextFrame(); frame; frame = decoder.readNextFrame()) {
  const canvas = document.createElement('canvas');
  canvas.width = frame.width;
  canvas.height = frame.height;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(frame.buffer), frame.width, frame.height), 0, 0);
  document.getElementById('decoded').append(canvas);
  decoded.push(new Uint8Array(frame.buffer));
}
const same = decoded.length === drawn.length && decoded.every((rgba, i) => rgba.length === drawn[i].length && rgba.every((v, j) => v === drawn[i][j]));
// The GIF itself goes along too (base64), so that a test can check it with other decoders.
const base64 = btoa(Array.from(gif, (byte) => String.fromCharCode(byte)).join(''));
document.getElementById('result').textContent = JSON.stringify({ bytes: gif.length, frames: decoded.length, same, gif: base64 });
