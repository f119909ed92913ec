'use strict';
// The gifsmith command, run as a child process as a user runs it: bad command lines and bad
// files end in one line on stderr and a non-zero status; info agrees with the corpus's known
// answers; frames and make give back the pixels, delays and loop count they were given.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PNG } = require('pngjs');

const root = path.resolve(__dirname, '..');
const bin = path.join(root, 'bin', 'gifsmith.js');
const built = ['Release', 'Debug'].some((c) => fs.existsSync(path.join(root, 'build', c, 'gifsmith.node')));
const skip = built || process.env.GIFSMITH_ADDON ? false : 'the addon is not built';
const corpus = [process.env.GIFSMITH_CORPUS, path.resolve(root, '../shared/corpus'), path.resolve(root, '../../shared/corpus')]
  .filter(Boolean)
  .find((dir) => fs.existsSync(path.join(dir, 'expected.json')));
const noCorpus = skip || (corpus ? false : 'corpus not found at ../shared/corpus (set GIFSMITH_CORPUS)');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'gifsmith-cli-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function gifsmith(...args) {
  const r = spawnSync(process.execPath, [bin, ...args], { cwd: work, encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

function writePng(file, width, height, rgba) {
  const png = new PNG({ width, height });
  Buffer.from(rgba).copy(png.data);
  fs.writeFileSync(file, PNG.sync.write(png));
}
const readPng = (file) => PNG.sync.read(fs.readFileSync(file));
// RGBA with every pixel of alpha 0 as 0, 0, 0, 0, as composeFrames gives it.
function canonical(rgba) {
  const out = Buffer.from(rgba);
  for (let p = 0; p < out.length; p += 4) if (out[p + 3] === 0) out.fill(0, p, p + 4);
  return out;
}

// Three 4x3 frames: a gradient, the same with a transparent hole, and one other colour.
function sampleFrames() {
  const frames = [];
  for (let f = 0; f < 3; f++) {
    const rgba = Buffer.alloc(4 * 3 * 4);
    for (let p = 0; p < 12; p++) {
      const [r, g, b] = f === 2 ? [200, 10, 10] : [p * 20, 255 - p * 20, 77];
      const hole = f === 1 && (p === 5 || p === 6);
      rgba.set(hole ? [0, 0, 0, 0] : [r, g, b, 255], 4 * p);
    }
    frames.push(rgba);
  }
  return frames;
}

const frames = sampleFrames();
const pngs = frames.map((rgba, i) => {
  const file = path.join(work, `in-${i}.png`);
  writePng(file, 4, 3, rgba);
  return file;
});
fs.writeFileSync(path.join(work, 'text.gif'), 'GIF is what this is not\n');
fs.writeFileSync(path.join(work, 'short.gif'), 'GIF89a\x04\x00');
fs.writeFileSync(path.join(work, 'text.png'), 'not a png\n');
fs.writeFileSync(path.join(work, 'cut.png'), fs.readFileSync(pngs[0]).subarray(0, 40));
writePng(path.join(work, 'big.png'), 5, 3, Buffer.alloc(60, 255));

test('bad command lines and bad files: a non-zero status and one line naming what is wrong', { skip }, () => {
  const cases = [
    { args: [], status: 2, message: /no command given/ },
    { args: ['frob'], status: 2, message: /unknown command 'frob'/ },
    { args: ['info'], status: 2, message: /info: no FILE given/ },
    { args: ['info', '--bogus', 'x.gif'], status: 2, message: /info: unknown option '--bogus'/ },
    { args: ['info', 'missing.gif'], status: 1, message: /info: missing\.gif: no such file/ },
    { args: ['info', '.'], status: 1, message: /info: \.: is a directory/ },
    { args: ['info', 'text.gif'], status: 1, message: /info: text\.gif: not a GIF file/ },
    { args: ['info', 'short.gif'], status: 1, message: /info: short\.gif: .+/ },
    { args: ['frames', 'x.gif'], status: 2, message: /frames: expected FILE and DIR, got 1/ },
    { args: ['frames', 'missing.gif', 'out'], status: 1, message: /frames: missing\.gif: no such file/ },
    { args: ['frames', 'text.png', 'out'], status: 1, message: /frames: text\.png: not a GIF file/ },
    { args: ['make', '-o', 'x.gif'], status: 2, message: /make: no PNG given/ },
    { args: ['make', 'in-0.png'], status: 2, message: /make: no output given: add -o OUT\.gif/ },
    { args: ['make', 'in-0.png', '-o'], status: 2, message: /make: option '-o, --output <value>' argument missing/ },
    { args: ['make', 'in-0.png', '-o', 'x.gif', '--delay', '65536'], status: 2, message: /--delay must be an integer from 0 to 65535, not '65536'/ },
    { args: ['make', 'in-0.png', '-o', 'x.gif', '--delay', '1.5'], status: 2, message: /--delay must be an integer from 0 to 65535, not '1\.5'/ },
    { args: ['make', 'in-0.png', '-o', 'x.gif', '--speed', '0'], status: 2, message: /--speed must be an integer from 1 to 30, not '0'/ },
    { args: ['make', 'in-0.png', '-o', 'x.gif', '--speed', '31'], status: 2, message: /--speed must be an integer from 1 to 30, not '31'/ },
    { args: ['make', 'in-0.png', '-o', 'x.gif', '--loop', '-5'], status: 2, message: /--loop must be 'forever' or an integer from 0 to 32767, not '-5'/ },
    { args: ['make', 'in-0.png', '-o', 'x.gif', '--loop', 'always'], status: 2, message: /--loop must be 'forever' or an integer/ },
    { args: ['make', 'missing.png', '-o', 'x.gif'], status: 1, message: /make: missing\.png: no such file/ },
    { args: ['make', 'text.png', '-o', 'x.gif'], status: 1, message: /make: text\.png: not a PNG file/ },
    { args: ['make', 'cut.png', '-o', 'x.gif'], status: 1, message: /make: cut\.png: not a readable PNG/ },
    { args: ['make', 'in-0.png', 'big.png', '-o', 'x.gif'], status: 1, message: /make: big\.png is 5x3, but the first frame in-0\.png is 4x3/ },
    { args: ['make', 'in-0.png', '-o', path.join('nowhere', 'x.gif')], status: 1, message: /make: cannot write .*x\.gif: its folder does not exist/ },
    { args: ['optimize', '-o', 'x.gif'], status: 2, message: /optimize: no GIF given/ },
    { args: ['optimize', 'a.gif', 'b.gif', '-o', 'x.gif'], status: 2, message: /optimize: one GIF at a time, got 2/ },
    { args: ['optimize', 'text.gif'], status: 2, message: /optimize: no output given: add -o OUT\.gif/ },
    { args: ['optimize', 'text.gif', '-o', 'x.gif', '--lossy', '201'], status: 2, message: /--lossy must be an integer from 0 to 200, not '201'/ },
    { args: ['optimize', 'text.gif', '-o', 'x.gif', '--colors', '1'], status: 2, message: /--colors must be an integer from 2 to 256, not '1'/ },
    { args: ['optimize', 'text.gif', '-o', 'x.gif', '--dither', 'random'], status: 2, message: /--dither must be one of none, floyd-steinberg, ordered, not 'random'/ },
    { args: ['optimize', 'missing.gif', '-o', 'x.gif'], status: 1, message: /optimize: missing\.gif: no such file/ },
    { args: ['optimize', 'text.gif', '-o', 'x.gif'], status: 1, message: /optimize: text\.gif: not a GIF file/ },
    { args: ['optimize', 'short.gif', '-o', 'x.gif'], status: 1, message: /optimize: short\.gif: .+/ },
    { args: ['build', 'extra'], status: 2, message: /build: unexpected argument 'extra'/ },
  ];
  for (const { args, status, message } of cases) {
    const r = gifsmith(...args);
    const label = `gifsmith ${args.join(' ')}`;
    assert.equal(r.status, status, `${label}: exit status (stderr: ${r.stderr})`);
    const lines = r.stderr.split('\n').filter(Boolean);
    assert.equal(lines.length, 1, `${label}: one line on stderr, got ${JSON.stringify(r.stderr)}`);
    assert.match(lines[0], /^gifsmith/, label);
    assert.match(lines[0], message, label);
    assert.equal(r.stdout, '', `${label}: nothing on stdout`);
  }
  assert.ok(!fs.existsSync(path.join(work, 'x.gif')), 'no command that failed wrote its output');
});

test('--help of the command and of each subcommand', { skip }, () => {
  const top = gifsmith('--help');
  assert.equal(top.status, 0);
  for (const name of ['info', 'frames', 'make', 'optimize', 'build']) {
    assert.match(top.stdout, new RegExp(`^  ${name} `, 'm'), `gifsmith --help lists ${name}`);
    const r = gifsmith(name, '--help');
    assert.equal(r.status, 0, `${name} --help`);
    assert.match(r.stdout, new RegExp(`^usage: gifsmith ${name}`), `${name} --help`);
    assert.equal(r.stderr, '');
  }
  for (const option of ['--delay', '--loop', '--speed', '--output']) assert.ok(gifsmith('make', '-h').stdout.includes(option), option);
});

test('info --json agrees with the corpus on screen, loop count, palettes, frame count, delays and transparency', { skip: noCorpus }, () => {
  const expected = JSON.parse(fs.readFileSync(path.join(corpus, 'expected.json'), 'utf8')).files;
  // Files giflib reads to the trailer, where the frame count and every frame's facts are known,
  // leaving out those with a frame that has no colour table at all (which the Decoder refuses).
  const hasColours = (e) => e.frames.every((f) => (f.local_palette_colors ?? e.screen.global_palette_colors) > 0);
  const names = Object.keys(expected).filter((n) => expected[n].giflib.outcome === 'trailer' && expected[n].frames && hasColours(expected[n]));
  assert.ok(names.length > 50, `${names.length} corpus files`);
  const r = gifsmith('info', '--json', ...names.map((n) => path.join(corpus, n)));
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, '');
  const infos = JSON.parse(r.stdout);
  assert.equal(infos.length, names.length);
  names.forEach((name, i) => {
    const e = expected[name];
    const got = infos[i];
    const loop = e.netscape_loop_before_first_image;
    const loops = loop === null ? 0 : loop === 0 ? -1 : (loop << 16) >> 16;
    assert.deepEqual(
      { file: got.file, width: got.width, height: got.height, loops: got.loops, colours: got.globalPaletteColors, count: got.frameCount },
      { file: path.join(corpus, name), width: e.screen.width, height: e.screen.height, loops, colours: e.screen.global_palette_colors, count: e.frame_count },
      name
    );
    assert.deepEqual(got.frames.map((f) => [f.left, f.top, f.width, f.height, f.delay, f.transparent, f.localPaletteColors]),
      e.frames.map((f) => [f.left, f.top, f.width, f.height, f.delay, f.transparent_index, f.local_palette_colors]), name);
    assert.equal(got.duration, e.frames.reduce((sum, f) => sum + f.delay, 0), name);
    assert.equal(got.transparent, e.frames.some((f) => f.transparent_index !== null), name);
  });
  // The text form says the same in words.
  const text = gifsmith('info', path.join(corpus, names[0]));
  assert.equal(text.status, 0);
  assert.match(text.stdout, new RegExp(`^frames +${infos[0].frameCount}, ${infos[0].duration * 10} ms in all$`, 'm'));
});

test('info goes on to the other files when one fails, and exits 1', { skip }, () => {
  const made = gifsmith('make', pngs[0], '-o', 'one.gif');
  assert.equal(made.status, 0, made.stderr);
  const r = gifsmith('info', '--json', 'text.gif', 'one.gif');
  assert.equal(r.status, 1);
  assert.match(r.stderr, /^gifsmith info: text\.gif: not a GIF file\n$/);
  assert.deepEqual(JSON.parse(r.stdout).map((i) => [i.file, i.frameCount]), [['one.gif', 1]]);
});

test('make then frames gives back the PNGs, with the delay and loop count asked for', { skip }, () => {
  const made = gifsmith('make', ...pngs, '-o', 'anim.gif', '--delay', '7', '--loop', '3', '--speed', '1');
  assert.equal(made.status, 0, made.stderr);
  assert.equal(made.stderr, '', 'no progress bar when stderr is not a terminal');
  const info = JSON.parse(gifsmith('info', '--json', 'anim.gif').stdout)[0];
  assert.deepEqual([info.width, info.height, info.loops, info.frameCount, info.duration], [4, 3, 3, 3, 21]);
  assert.equal(info.transparent, true);

  const out = gifsmith('frames', 'anim.gif', 'out');
  assert.equal(out.status, 0, out.stderr);
  assert.equal(out.stderr, '');
  assert.deepEqual(fs.readdirSync(path.join(work, 'out')).sort(), ['anim-000.png', 'anim-001.png', 'anim-002.png']);
  frames.forEach((rgba, i) => {
    const png = readPng(path.join(work, 'out', `anim-00${i}.png`));
    assert.deepEqual([png.width, png.height], [4, 3]);
    assert.ok(png.data.equals(rgba), `frame ${i} has the pixels of in-${i}.png`);
  });
  // The defaults: loops forever, 10 hundredths per frame.
  assert.equal(gifsmith('make', ...pngs, '-o', 'plain.gif', '--loop', 'forever').status, 0);
  const plain = JSON.parse(gifsmith('info', '--json', 'plain.gif').stdout)[0];
  assert.deepEqual([plain.loops, plain.frames.map((f) => f.delay)], [-1, [10, 10, 10]]);
});

test('frames of a corpus animation, made into a GIF again, compose to the same frames', { skip: noCorpus }, () => {
  const source = path.join(corpus, 'gif-test-suite', 'animated_transparent_firstframerestoreprev_loop.gif');
  assert.equal(gifsmith('frames', source, 'corpus-frames').status, 0);
  const files = fs.readdirSync(path.join(work, 'corpus-frames')).sort().map((f) => path.join(work, 'corpus-frames', f));
  assert.ok(files.length > 1);
  // The reference frames coalesced by ImageMagick beside the corpus file.
  files.forEach((file, k) => {
    const reference = path.join(corpus, 'gif-test-suite', 'frames', `animated_transparent_firstframerestoreprev_loop-${k}.png`);
    if (fs.existsSync(reference)) assert.ok(readPng(file).data.equals(canonical(readPng(reference).data)), `frame ${k} matches ${reference}`);
  });
  assert.equal(gifsmith('make', ...files, '-o', 'again.gif').status, 0);
  assert.equal(gifsmith('frames', 'again.gif', 'again-frames').status, 0);
  files.forEach((file, k) => {
    const again = readPng(path.join(work, 'again-frames', `again-${String(k).padStart(3, '0')}.png`));
    assert.ok(again.data.equals(readPng(file).data), `frame ${k}`);
  });
});

test('optimize writes a GIF no larger than its input that composes to the same frames', { skip: noCorpus }, () => {
  const source = path.join(corpus, 'gif-test-suite', 'animated_transparent_firstframerestoreprev_loop.gif');
  const r = gifsmith('optimize', source, '-o', 'optimized.gif');
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^optimized\.gif: \d+ bytes \(\d+\.\d% of \d+\)\n$/);
  assert.ok(fs.statSync(path.join(work, 'optimized.gif')).size <= fs.statSync(source).size, 'never larger than the input');
  assert.equal(gifsmith('frames', source, 'before').status, 0);
  assert.equal(gifsmith('frames', 'optimized.gif', 'after').status, 0);
  const before = fs.readdirSync(path.join(work, 'before')).sort();
  const after = fs.readdirSync(path.join(work, 'after')).sort();
  assert.equal(after.length, before.length, 'one frame per frame');
  before.forEach((name, k) => {
    assert.ok(readPng(path.join(work, 'after', after[k])).data.equals(readPng(path.join(work, 'before', name)).data), `frame ${k}`);
  });
  const info = (file) => JSON.parse(gifsmith('info', '--json', file).stdout)[0];
  assert.deepEqual([info('optimized.gif').loops, info('optimized.gif').frames.map((f) => f.delay)],
    [info(source).loops, info(source).frames.map((f) => f.delay)], 'loop count and delays kept');
});
