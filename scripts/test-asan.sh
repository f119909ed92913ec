#!/usr/bin/env bash
# The C++ tests and the whole JavaScript suite against AddressSanitizer and
# UndefinedBehaviorSanitizer builds (npm run test:asan).
#
# node scripts/build.js --asan builds build/Debug/gifsmith.node and the C++ tests with both
# sanitizers (every UBSan report aborts). The node binary is not instrumented, so the ASan
# runtime the addon links against is preloaded into every node process of the suite (the
# test runner's children and the child processes and workers the tests start inherit it).
# LeakSanitizer runs on the C++ tests. For the JavaScript suite it is off: the preload reaches
# every process the tests start (the C compiler that builds the giflib oracles, tsc, the
# examples), whose own leaks are not ours; leaks of the addon are covered by test/leak.test.js
# and scripts/valgrind.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

node scripts/build.js --asan

# The conformance corpus, for the tests that use it (skipped without it).
for dir in "${GIFSMITH_CORPUS:-}" "$root/../shared/corpus" "$root/../../shared/corpus"; do
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    export GIFSMITH_CORPUS="$dir" GIFSMITH_CORPUS_DIR="$dir"
    break
  fi
done

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
common="abort_on_error=1:detect_leaks=1"

echo "test:asan: C++ tests"
ASAN_OPTIONS="$common:strict_init_order=1" build/tree-asan/gifsmith_cpp_tests --gtest_brief=1

libasan="$(ldd build/Debug/gifsmith.node | awk '/libasan/ { print $3 }')"
if [ ! -f "$libasan" ]; then
  echo "test:asan: build/Debug/gifsmith.node does not link an ASan runtime" >&2
  exit 1
fi
echo "test:asan: JavaScript tests against build/Debug/gifsmith.node (preloading $libasan)"
# Node.js installs its own SIGSEGV handler (WebAssembly bounds checks rely on it); ASan must
# leave it in place.
GIFSMITH_ADDON="$root/build/Debug/gifsmith.node" LD_PRELOAD="$libasan" \
  ASAN_OPTIONS="abort_on_error=1:detect_leaks=0:allow_user_segv_handler=1" \
  node --test test/*.test.js
