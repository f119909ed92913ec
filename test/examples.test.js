'use strict';
// Every script in examples/ run as a user runs it (node examples/NAME.js ...), in a temporary
// folder, and its output checked: the GIF it writes decodes to what it promises, the table it
// prints describes the file, the frames it composes are the composed frames.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const examples = path.join(root, 'examples');
const built = ['Release', 'Debug'].some((c) => fs.existsSync(path.join(root, 'build', c, 'gifsmith.node')));
const skip = built || process.env.GIFSMITH_ADDON ? false : 'the addon is not built';

// The scripts run in another folder: a relative GIFSMITH_ADDON (as npm run test:asan sets it)
// is made absolute first.
const env = { ...process.env };
if (env.GIFSMITH_ADDON) env.GIFSMITH_ADDON = path.resolve(env.GIFSMITH_ADDON);

let tmp;
test.before(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'gifsmith-examples-'));
});
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

function run(script, args = []) {
  const r = spawnSync(process.execPath, [path.join(examples, script), ...args], { cwd: tmp, env, encoding: 'utf8' });
  assert.equal(r.status, 0, `${script} failed:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

test('make-animation.js writes a looping GIF with a quantised frame and a transparent one', { skip }, () => {
  const { Decoder, DecodeOptions, ColorOutput } = require('gifsmith');
  const stdout = run('make-animation.js', ['made.gif']);
  assert.match(stdout, /wrote made\.gif: 160x120, 4 frames, \d+ bytes/);
  const options = new DecodeOptions();
  options.setColorOutput(ColorOutput.Rgba);
  const decoder = options.readInfo(fs.readFileSync(path.join(tmp, 'made.gif')));
  assert.deepEqual([decoder.width, decoder.height, decoder.loops], [160, 120, 3]);
  const frames = [];
  for (let f = decoder.readNextFrame(); f !== null; f = decoder.readNextFrame()) frames.push(f);
  assert.equal(frames.length, 4);
  assert.equal(frames[0].palette.length, 768, 'the many-coloured frame gets a full 256-colour palette');
  assert.equal(frames[0].transparent, null);
  assert.notEqual(frames[1].transparent, null, 'the frame with a hole has a transparent index');
  const centre = (80 + 60 * 160) * 4;
  assert.equal(frames[1].buffer[centre + 3], 0, 'the centre of the hole is transparent');
  assert.equal(frames[1].buffer[3], 255, 'the corner is opaque');
  assert.deepEqual(frames.map((f) => f.delay), [80, 60, 40, 40]);
  // Default output name.
  run('make-animation.js');
  assert.ok(fs.existsSync(path.join(tmp, 'animation.gif')));
});

test('gif-info.js prints the screen and one row per frame', { skip }, () => {
  run('make-animation.js', ['info.gif']);
  const lines = run('gif-info.js', ['info.gif']).split('\n');
  assert.ok(lines.includes('screen      160x120'), lines.join('\n'));
  assert.ok(lines.includes('loops       3 times'));
  const rows = lines.filter((l) => /^\d+ +\d+x\d+ /.test(l)).map((l) => l.split(/\s{2,}/));
  assert.deepEqual(rows, [
    ['0', '160x120', '0,0', '800 ms', 'Background', '-', 'local 256'],
    ['1', '160x120', '0,0', '600 ms', 'Background', 'index 0', 'local 2'],
    ['2', '160x120', '0,0', '400 ms', 'Background', '-', 'local 2'],
    ['3', '160x120', '0,0', '400 ms', 'Background', '-', 'local 2'],
  ]);
  assert.ok(lines.includes('4 frames, 2200 ms in all'));

  const usage = spawnSync(process.execPath, [path.join(examples, 'gif-info.js')], { cwd: tmp, env, encoding: 'utf8' });
  assert.equal(usage.status, 2);
  assert.match(usage.stderr, /^usage: /);
});

test('compose.js writes every composed frame, as PNG when pngjs is there', { skip }, () => {
  const { composeFrames } = require('gifsmith/animation');
  run('make-animation.js', ['c.gif']);
  const stdout = run('compose.js', ['c.gif', 'out']);
  assert.match(stdout, /4 frames written to out/);
  const expected = [...composeFrames(fs.readFileSync(path.join(tmp, 'c.gif')))];
  let PNG = null;
  try {
    ({ PNG } = require('pngjs'));
  } catch {
    PNG = null;
  }
  expected.forEach((f, i) => {
    const base = path.join(tmp, 'out', `c-${String(i).padStart(3, '0')}`);
    const pixels = PNG ? PNG.sync.read(fs.readFileSync(`${base}.png`)).data : fs.readFileSync(`${base}.rgba`);
    assert.ok(Buffer.from(pixels).equals(f.rgba), `frame ${i}`);
  });
});

test('first-gif.js, where the project has it, runs and writes a GIF that decodes', {
  skip: skip || (fs.existsSync(path.join(examples, 'first-gif.js')) ? false : 'examples/first-gif.js is not in this tree'),
}, () => {
  const { Decoder } = require('gifsmith');
  const dir = fs.mkdtempSync(path.join(tmp, 'first-'));
  const r = spawnSync(process.execPath, [path.join(examples, 'first-gif.js')], { cwd: dir, env, encoding: 'utf8' });
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);
  const gifs = fs.readdirSync(dir).filter((n) => n.endsWith('.gif'));
  for (const name of gifs) {
    const decoder = new Decoder(fs.readFileSync(path.join(dir, name)));
    assert.notEqual(decoder.readNextFrame(), null, `${name} holds a frame`);
  }
});
