#!/usr/bin/env bash
# Packs the module as npm would publish it (prepack builds the prebuilt linux-x64 binary), installs
# the tarball into an empty folder with --ignore-scripts and with no compiler, make or CMake on
# PATH (only node, npm and a few basic tools), and uses the installed copy as a user would:
# require, import, the animation entry point, the type declarations when TypeScript is at hand,
# and npx gifsmith. Nothing is downloaded: the dependencies come from npm's cache.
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

# What the tarball holds: the prebuilt binary, the command, the examples the README links to,
# what a source build needs, and nothing else.
tar -tzf "$work/$tarball" | sed 's|^package/||' | sort > "$work/files.txt"
for needed in package.json README.md index.js engine.js index.mjs index.d.ts animation.js animation.mjs animation.d.ts \
  prebuilds/linux-x64/gifsmith.glibc.node bin/gifsmith.js cli/info.js cli/frames.js cli/make.js cli/build.js \
  CMakeLists.txt cmake/prebuild.cmake cmake/glibc-compat.cpp cmake/addon-exports.map scripts/build.js \
  src/napi/entry.cpp src/core/codec/gif_writer.cpp; do
  grep -qx "$needed" "$work/files.txt" || { echo "pack smoke: $needed is missing from the tarball"; exit 1; }
done
# Every file under examples/ that the README links to.
for linked in $(grep -o '(examples/[^)]*)' README.md | tr -d '()' | sort -u); do
  grep -qx "$linked" "$work/files.txt" || { echo "pack smoke: the README links to $linked, which is not in the tarball"; exit 1; }
done
if grep -E '^(test|bench|build|node_modules|docs|fuzz|\.ci)/' "$work/files.txt"; then
  echo "pack smoke: the tarball holds files a user does not need (above)"
  exit 1
fi
if node -e 'process.exit(require(process.argv[1]).scripts.install ? 0 : 1)' "$root/package.json"; then
  echo "pack smoke: the package must not build at install time (it has an install script)"
  exit 1
fi
tar -xzf "$work/$tarball" -C "$work" package/prebuilds/linux-x64/gifsmith.glibc.node
mkdir -p "$work/shipped/linux-x64" && mv "$work/package/prebuilds/linux-x64/gifsmith.glibc.node" "$work/shipped/linux-x64/"
bash "$root/scripts/check-prebuild.sh" "$work/shipped/linux-x64/gifsmith.glibc.node"

# A PATH with node, npm and basic tools only: no compiler, no make, no CMake.
tools="$work/tools"
mkdir "$tools"
for tool in node npm npx sh bash env cat sed grep mkdir rm ls cp mv tar gzip chmod ln dirname basename uname; do
  found=$(command -v "$tool" || true)
  if [ -n "$found" ]; then ln -s "$found" "$tools/$tool"; fi
done
for absent in cc gcc g++ c++ clang make cmake; do
  if PATH="$tools" command -v "$absent" >/dev/null; then echo "pack smoke: $absent is on the test PATH"; exit 1; fi
done

mkdir "$work/app"
cd "$work/app"
printf '{ "name": "gifsmith-pack-smoke", "version": "1.0.0", "private": true }\n' > package.json
PATH="$tools" npm install "$work/$tarball" "${npm_flags[@]}" --ignore-scripts --loglevel=error
if [ -e node_modules/gifsmith/build ]; then echo "pack smoke: the install made a build folder"; exit 1; fi

cat > which.cjs <<'EOF'
require('gifsmith');
const path = require('node:path');
const loaded = Object.keys(require.cache).filter((k) => k.endsWith('.node')).map((f) => path.relative(process.cwd(), f));
require('node:assert/strict').deepEqual(loaded, [path.join('node_modules', 'gifsmith', 'prebuilds', 'linux-x64', 'gifsmith.glibc.node')]);
console.log('ok require loads the prebuilt binary');
EOF
PATH="$tools" node which.cjs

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
out=$(PATH="$tools" node smoke.mjs)
printf '%s\n' "$out" | grep -v '^PASSED='
passed=$(printf '%s\n' "$out" | sed -n 's/^PASSED=//p')
passed=$((passed + 1))

# The command, through npx as a user runs it, on a GIF an example of the installed package makes.
PATH="$tools" node node_modules/gifsmith/examples/make-animation.js made.gif >/dev/null
info=$(PATH="$tools" npx --no-install gifsmith info --json made.gif)
frames=$(printf '%s' "$info" | node -p 'JSON.parse(require("fs").readFileSync(0, "utf8"))[0].frameCount')
if [ "$frames" -lt 2 ]; then echo "pack smoke: npx gifsmith info gave $frames frames"; exit 1; fi
PATH="$tools" npx --no-install gifsmith frames made.gif frames >/dev/null
PATH="$tools" npx --no-install gifsmith make frames/*.png -o again.gif --delay 5 >/dev/null
again=$(PATH="$tools" npx --no-install gifsmith info --json again.gif | node -p 'JSON.parse(require("fs").readFileSync(0, "utf8"))[0].frameCount')
if [ "$again" != "$frames" ]; then echo "pack smoke: frames then make gave $again frames, not $frames"; exit 1; fi
echo "ok npx gifsmith info ($frames frames), frames and make"
passed=$((passed + 1))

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
