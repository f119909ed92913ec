'use strict';
// The package's entry points through its exports map, reached by its own name (a package may
// import itself): ES module named and default exports, the CommonJS view, and the animation
// subpath. The ES exports must be exactly the CommonJS ones, which are the addon's.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const built = ['Release', 'Debug'].some((c) => fs.existsSync(path.join(root, 'build', c, 'gifsmith.node')));
const skip = built || process.env.GIFSMITH_ADDON ? false : 'the addon is not built';

test('import from gifsmith gives the addon exports as named exports and as the default', { skip }, async () => {
  const esm = await import('gifsmith');
  const cjs = require('gifsmith');
  assert.equal(cjs, require(root), 'the self-reference resolves to this package');
  assert.equal(esm.default, cjs);
  const named = Object.keys(esm).filter((k) => k !== 'default');
  assert.deepEqual(named.sort(), Object.keys(cjs).sort(), 'every export of the addon is a named export, and no more');
  for (const name of named) assert.equal(esm[name], cjs[name], name);

  // The usual first use, through the ES view.
  const { Encoder, Frame } = esm;
  const encoder = new Encoder(1, 1);
  encoder.addFrame(Frame.fromRgba(1, 1, Buffer.from([255, 0, 0, 255])));
  const gif = encoder.getBuffer();
  assert.equal(gif.subarray(0, 6).toString('latin1'), 'GIF89a');
  assert.equal(gif[gif.length - 1], 0x3b);
});

test('gifsmith/animation and gifsmith/promises have the same functions under import and require', { skip }, async () => {
  const entries = [
    ['gifsmith/animation', ['composeFrames', 'encodeAnimation', 'probe', 'quantize', 'optimize']],
    ['gifsmith/promises', ['composeFrames', 'encodeAnimation', 'probe', 'quantize', 'optimize']],
  ];
  for (const [entry, names] of entries) {
    const esm = await import(entry);
    const cjs = require(entry);
    assert.deepEqual(Object.keys(cjs), names, entry);
    for (const name of names) assert.equal(esm[name], cjs[name], `${entry}: ${name}`);
    assert.equal(esm.default, cjs, entry);
  }
});

test('the exports map lists types first for every entry point, and every file it names exists', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  for (const entry of ['.', './animation', './promises']) {
    const conditions = pkg.exports[entry];
    assert.deepEqual(Object.keys(conditions), ['types', 'import', 'require'], entry);
    for (const file of Object.values(conditions)) assert.ok(fs.existsSync(path.join(root, file)), file);
  }
  assert.equal(pkg.types, 'index.d.ts');
});
