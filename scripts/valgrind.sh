#!/usr/bin/env bash
# Runs scripts/valgrind-loop.js under valgrind's memcheck against the release addon and fails
# if memcheck reports a definite leak or a memory error of our addon (see the rules below).
# Node.js's own reports are counted but ignored.
#
#   scripts/valgrind.sh [ITERATIONS]      (default 1000, about half a minute under memcheck)
#
# Not part of npm test: it takes minutes. Log: build/valgrind/memcheck.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
iterations="${1:-1000}"

command -v valgrind >/dev/null || { echo "valgrind: not installed (apt-get install valgrind)" >&2; exit 1; }
[ -f build/Release/gifsmith.node ] || node scripts/build.js
addon="$root/build/Release/gifsmith.node"
mkdir -p build/valgrind
log="$root/build/valgrind/memcheck.log"

# --jitless: no generated code for memcheck to follow, so the run is quicker and quieter.
GIFSMITH_ADDON="$addon" valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --num-callers=40 --log-file="$log" \
  node --jitless --expose-gc scripts/valgrind-loop.js "$iterations"

# Each memcheck record is a block of lines "==PID== ..." ended by an empty "==PID== " line.
node - "$log" <<'EOF'
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const records = [];
let current = [];
for (const line of lines) {
  const text = line.replace(/^==\d+==\s?/, '');
  if (text.trim() === '') {
    if (current.length) records.push(current);
    current = [];
  } else {
    current.push(text);
  }
}
if (current.length) records.push(current);
// A leak is ours when our code is anywhere in the allocation's stack (a Node-API object we
// failed to release was allocated by Node.js on our behalf). A memory error is ours when it
// happens in our code or in what it called directly: the garbage collector's conservative
// scan of the stack also reads uninitialised slots, and its stack may pass through a call of
// ours that allocated.
const inStack = (r, frames) => r.slice(1, 1 + frames).some((l) => l.includes('gifsmith.node'));
const errors = records.filter((r) => /^(Invalid|Conditional jump|Use of uninitialised|Mismatched|Source and destination|Syscall param)/.test(r[0]));
const definite = records.filter((r) => /definitely lost in loss record/.test(r[0]));
const summary = lines.filter((l) => /definitely lost:|indirectly lost:|ERROR SUMMARY/.test(l)).map((l) => l.replace(/^==\d+==\s?/, ''));
console.log(summary.join('\n'));
const ourLeaks = definite.filter((r) => inStack(r, Infinity));
const ourErrors = errors.filter((r) => inStack(r, 3));
const bad = [...ourErrors, ...ourLeaks];
console.log(`valgrind: ${definite.length} definite-leak records (${ourLeaks.length} from gifsmith), ` +
  `${errors.length} error records (${ourErrors.length} from gifsmith)`);
for (const r of bad) console.log('\n' + r.join('\n'));
process.exit(bad.length ? 1 : 0);
EOF
