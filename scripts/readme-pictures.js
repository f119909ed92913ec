'use strict';
// Writes the README's dithering pictures into docs/: one crop of the coffee photograph from
// ../shared/images (or $GIFSMITH_IMAGES), as it is and reduced to 16 colours by quantize
// without dithering, with Floyd-Steinberg and ordered, each shown at twice its size (every
// pixel a 2 x 2 block) so that the patterns can be seen.  Run: node scripts/readme-pictures.js
const fs = require('fs');
const path = require('path');
const { PNG } = require('pngjs');
const { quantize } = require('../animation.js');

const root = path.resolve(__dirname, '..');
const images = process.env.GIFSMITH_IMAGES || path.resolve(root, '../shared/images');
const png = PNG.sync.read(fs.readFileSync(path.join(images, 'coffee.png')));
const [x0, y0, width, height, colors, scale] = [230, 130, 160, 110, 16, 2];
const crop = Buffer.alloc(width * height * 4);
for (let y = 0; y < height; y++) png.data.copy(crop, y * width * 4, ((y0 + y) * png.width + x0) * 4, ((y0 + y) * png.width + x0 + width) * 4);

function write(name, rgba) {
  const out = new PNG({ width: width * scale, height: height * scale });
  for (let y = 0; y < height * scale; y++) {
    for (let x = 0; x < width * scale; x++) rgba.copy(out.data, (y * width * scale + x) * 4, ((y / scale | 0) * width + (x / scale | 0)) * 4, ((y / scale | 0) * width + (x / scale | 0)) * 4 + 4);
  }
  fs.writeFileSync(path.join(root, 'docs', name), PNG.sync.write(out));
}

write('dither-original.png', crop);
for (const dither of ['none', 'floyd-steinberg', 'ordered']) {
  const q = quantize(crop, { width, height, colors, dither });
  const rgba = Buffer.alloc(width * height * 4);
  q.indices.forEach((k, i) => rgba.set([q.palette[3 * k], q.palette[3 * k + 1], q.palette[3 * k + 2], 255], 4 * i));
  write(`dither-${dither}.png`, rgba);
}
