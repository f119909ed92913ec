#!/usr/bin/env bash
# Packs the module as npm would publish it, installs the tarball into an empty folder (which
# builds the addon from source there, with nothing downloaded but the npm dependency
# node-api-headers, taken from npm's cache when it is there) and uses the installed copy as a
# user would: require, import, the animation entry point and, when TypeScript is at hand, the
# type declarations.
#
#   bash scripts/pack-smoke.sh        (npm run test:pack)
#
# Ends with the line "pack smoke: N passed, 0 failed" or exits non-zero.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/gifsmith-pack-XXXXXX")
trap 'rm -rf "$work"' EXIT
npm_flags=(--userconfig /dev/null --no-audit --no-fund --prefer-offline)
export GIFSMITH_JOBS="${GIFSMITH_JOBS:-4}"

cd "$root"
tarball=$(npm pack --silent --pack-destination "$work" "${npm_flags[@]}" | tail -n 1)
echo "pack smoke: packed $tarball ($(du -k "$work/$tarball" | cut -f1) KiB)"

# What the tarball holds: what a source install needs, and nothing else.
tar -tzf "$work/$tarball" | sed 's|^package/||' | sort > "$work/files.txt"
for needed in package.json README.md index.js engine.js index.mjs index.d.ts animation.js animation.mjs animation.d.ts \
  CMakeLists.txt scripts/build.js src/napi/entry.cpp src/core/codec/gif_writer.cpp; do
  grep -qx "$needed" "$work/files.txt" || { echo "pack smoke: $needed is missing from the tarball"; exit 1; }
done
if grep -E '^(test|bench|build|node_modules|examples|docs|\.ci)/' "$work/files.txt"; then
  echo "pack smoke: the tarball holds files a source install does not need (above)"
  exit 1
fi

mkdir "$work/app"
cd "$work/app"
printf '{ "name": "gifsmith-pack-smoke", "version": "1.0.0", "private": true }\n' > package.json
npm install "$work/$tarball" "${npm_flags[@]}" --loglevel=error
test -f node_modules/gifsmith/build/Release/gifsmith.node || { echo "pack smoke: the install built no addon"; exit 1; }

cat > smoke.cjs <<'EOF'
const assert = require('node:assert/strict');
const gifsmith = require('gifsmith');
const { composeFrames, encodeAnimation } = require('gifsmith/animation');
let passed = 0;
const check = (name, fn) => { fn(); passed++; console.log(`ok ${name}`); };

check('exports in their order', () => {
  assert.deepEqual(Object.keys(gifsmith).slice(0, 8),
    ['rgbaToHex', 'rgbToHex', 'hexToRgba', 'hexToRgb', 'indexedToRgba', 'indexedToHex', 'ColorOutput', 'DisposalMethod']);
});
check('encode and decode a two-frame animation', () => {
  const encoder = new gifsmith.Encoder(2, 1);
  encoder.setRepeat(-1);
  encoder.addFrame(gifsmith.Frame.fromRgba(2, 1, Buffer.from([255, 0, 0, 255, 0, 0, 255, 255])));
  encoder.addFrame(gifsmith.Frame.fromRgba(2, 1, Buffer.from([0, 255, 0, 255, 0, 0, 0, 0])));
  const decoder = new gifsmith.Decoder(encoder.getBuffer());
  assert.equal(decoder.loops, -1);
  let frames = 0;
  while (decoder.readNextFrame() !== null) frames++;
  assert.equal(frames, 2);
});
check('compose what encodeAnimation wrote', () => {
  const frames = [Buffer.from([1, 2, 3, 255, 4, 5, 6, 255]), Buffer.from([1, 2, 3, 255, 0, 0, 0, 0])];
  const gif = encodeAnimation(frames.map((rgba) => ({ rgba, delay: 5 })), { width: 2, height: 1 });
  assert.deepEqual([...composeFrames(gif)].map((f) => f.rgba), frames);
});
module.exports = passed;
EOF
cat > smoke.mjs <<'EOF'
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import gifsmith, { Encoder, Frame } from 'gifsmith';
import { composeFrames } from 'gifsmith/animation';

const passed = createRequire(import.meta.url)('./smoke.cjs');
assert.equal(gifsmith.Encoder, Encoder);
const encoder = new Encoder(1, 1);
encoder.addFrame(Frame.fromRgba(1, 1, Buffer.from([9, 9, 9, 255])));
assert.equal([...composeFrames(encoder.getBuffer())].length, 1);
console.log('ok import { Encoder, Frame } from gifsmith');
console.log(`PASSED=${passed + 1}`);
EOF
out=$(node smoke.mjs)
printf '%s\n' "$out" | grep -v '^PASSED='
passed=$(printf '%s\n' "$out" | sed -n 's/^PASSED=//p')

# The declarations as a TypeScript user sees them, when the project has TypeScript installed.
tsc="$root/node_modules/typescript/bin/tsc"
if [ -f "$tsc" ]; then
  mkdir -p node_modules/@types
  [ -d "$root/node_modules/@types/node" ] && ln -s "$root/node_modules/@types/node" node_modules/@types/node
  cat > use.mts <<'EOF'
import { Encoder, Frame, DisposalMethod } from 'gifsmith';
import { encodeAnimation } from 'gifsmith/animation';
const frame: Frame = Frame.fromRgba(1, 1, new Uint8Array(4));
frame.dispose = DisposalMethod.Previous;
const gif: Buffer = encodeAnimation([{ rgba: new Uint8Array(4) }], { width: 1, height: 1 });
new Encoder(1, 1).addFrame(frame);
void gif;
// @ts-expect-error Frame has no public constructor
new Frame();
EOF
  node "$tsc" --noEmit --strict --module node16 --moduleResolution node16 --target es2022 --types node use.mts
  echo "ok the installed declarations type-check"
  passed=$((passed + 1))
else
  echo "pack smoke: TypeScript is not installed; the declarations are not checked here"
fi

echo "pack smoke: $passed passed, 0 failed"
