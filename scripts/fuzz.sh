#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a while.
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [TARGET...]
#   scripts/fuzz.sh -c [TARGET...]
#
#   -t SECONDS   how long each target runs (default 60)
#   -j PARALLEL  how many targets run at once (default 1)
#   -c           no fuzzing: replay each target's corpus through a build instrumented for
#                source coverage (build/fuzz-cov) and print the line and branch coverage of
#                the sources it exercises
#   TARGET       gif_reader lzw_decoder encoder_roundtrip hex neuquant animation frame_encoding
#                decoder_state quantize lossy_lzw optimize (default: all)
#
# Build tree: build/fuzz. Corpus: build/fuzz-corpus/TARGET, seeded by scripts/fuzz-seeds.js
# from the shared GIF corpus beside the checkout (or $GIFSMITH_CORPUS), then grown by
# libFuzzer and kept between runs. Crash, leak and timeout inputs: build/fuzz-artifacts/TARGET. Logs: build/fuzz-logs/TARGET.log. Exits non-zero when
# any target found anything; an input that failed belongs in test/crashers/TARGET/ together
# with the fix of its cause.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=60
parallel=1
coverage=0
while getopts "t:j:c" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    j) parallel="$OPTARG" ;;
    c) coverage=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
# GIFSMITH_WERROR=1 (set by CI) makes compiler warnings errors, as in scripts/build.js.
werror=OFF
[ "${GIFSMITH_WERROR:-0}" = 1 ] && werror=ON
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(gif_reader lzw_decoder encoder_roundtrip hex neuquant animation frame_encoding decoder_state quantize lossy_lzw optimize)

# Longest input per target. The reader takes whole small GIFs (64 KiB with the settings
# tail). Memory: the reader's limit code reaches 50 MB per frame and four readers run side by
# side, well within the 2.5 GB ceiling every target runs under.
max_len() {
  case "$1" in
    gif_reader) echo 65536 ;;
    lzw_decoder) echo 16384 ;;
    encoder_roundtrip) echo 4096 ;;
    hex) echo 4096 ;;
    neuquant) echo 16384 ;;
    animation) echo 4096 ;;
    frame_encoding) echo 4096 ;;
    decoder_state) echo 65536 ;;
    quantize) echo 16384 ;;
    lossy_lzw) echo 16384 ;;
    optimize) echo 65536 ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}

# The sources each target is about, for the coverage report.
sources() {
  case "$1" in
    gif_reader) echo src/core/codec/gif_reader.cpp src/core/codec/sub_blocks.cpp src/core/codec/pixel_output.cpp src/core/codec/lzw_decoder.cpp ;;
    lzw_decoder) echo src/core/codec/lzw_decoder.cpp ;;
    encoder_roundtrip) echo src/core/codec/gif_writer.cpp src/core/codec/lzw_encoder.cpp src/core/codec/rgba_to_indexed.cpp src/core/codec/exact_palette.cpp ;;
    hex) echo src/core/colour/hex.cpp ;;
    neuquant) echo src/core/quantiser/neuquant.cpp src/core/quantiser/network.cpp src/core/quantiser/pixel_mapping.cpp ;;
    animation) echo src/core/animation/animation_encoder.cpp src/core/animation/changed_region.cpp src/core/animation/unchanged_pixels.cpp src/core/animation/frame_palette.cpp src/core/animation/colour_scan.cpp ;;
    frame_encoding) echo src/core/objects/frame_to_indexed.cpp src/core/objects/encoder.cpp src/core/codec/gif_writer.cpp src/core/codec/rgba_to_indexed.cpp ;;
    decoder_state) echo src/core/objects/decoder.cpp src/core/codec/gif_reader.cpp src/core/codec/pixel_output.cpp ;;
    quantize) echo src/core/quantiser/quantize.cpp src/core/quantiser/palette_refinement.cpp src/core/quantiser/palette_search.cpp src/core/quantiser/dither.cpp ;;
    lossy_lzw) echo src/core/codec/lzw_lossy_encoder.cpp ;;
    optimize) echo src/core/objects/optimization.cpp src/core/objects/animation_jobs.cpp src/core/animation/frame_composer.cpp ;;
  esac
}

if [ "$coverage" = 1 ]; then
  cov="$root/build/fuzz-cov"
  CC=clang CXX=clang++ cmake -S "$root" -B "$cov" -DGIFSMITH_FUZZ=ON -DGIFSMITH_ADDON=OFF -DGIFSMITH_WERROR="$werror" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
  cmake --build "$cov" -j4 >/dev/null
  for t in "${targets[@]}"; do
    max_len "$t" >/dev/null
    rm -f "$cov/$t".*.profraw
    LLVM_PROFILE_FILE="$cov/$t.%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
      "$cov/fuzz/fuzz_$t" -runs=0 -max_len="$(max_len "$t")" -rss_limit_mb=2560 "$root/build/fuzz-corpus/$t" >/dev/null 2>&1
    llvm-profdata merge -sparse "$cov/$t".*.profraw -o "$cov/$t.profdata"
    echo "coverage of fuzz $t ($(ls "$root/build/fuzz-corpus/$t" | wc -l) corpus inputs):"
    # shellcheck disable=SC2046
    llvm-cov report "$cov/fuzz/fuzz_$t" -instr-profile="$cov/$t.profdata" $(sources "$t") \
      | awk 'NF >= 13 && $1 != "Filename" { printf "  %-30s lines %7s (%s of %s missed), branches %7s (%s of %s missed)\n", $1, $10, $9, $8, $13, $12, $11 }'
  done
  exit 0
fi

build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DGIFSMITH_FUZZ=ON -DGIFSMITH_ADDON=OFF -DGIFSMITH_WERROR="$werror" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" >/dev/null
cmake --build "$build" -j4 >/dev/null

corpus="$root/build/fuzz-corpus"
# Seeds are written when a target has no corpus yet (a new target in an older tree too); the
# seed files of the others are rewritten as they were, their grown inputs stay.
for t in "${targets[@]}"; do
  if [ ! -d "$corpus/$t" ]; then
    node "$root/scripts/fuzz-seeds.js" "$corpus" ${GIFSMITH_CORPUS:+"$GIFSMITH_CORPUS"}
    break
  fi
done
mkdir -p "$root/build/fuzz-artifacts" "$root/build/fuzz-logs"

run_target() {
  local t="$1"
  local artifacts="$root/build/fuzz-artifacts/$t/"
  local log="$root/build/fuzz-logs/$t.log"
  mkdir -p "$artifacts" "$corpus/$t"
  local extra=()
  case "$t" in gif_reader | decoder_state | optimize) extra+=("-dict=$root/fuzz/gif.dict") ;; esac
  # detect_leaks stays on: every run of a check frees everything it made.
  if ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0" \
     UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
     "$build/fuzz/fuzz_$t" "$corpus/$t" \
       -max_len="$(max_len "$t")" -rss_limit_mb=2560 -malloc_limit_mb=2048 -timeout=25 \
       -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" \
       "${extra[@]}" >"$log" 2>&1; then
    local execs cov
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1 || true)
    echo "fuzz $t: ok, ${execs:-?} executions, ${cov:-no coverage line}"
  else
    echo "fuzz $t: FAILED, see $log and $artifacts" >&2
    grep -E 'ERROR|SUMMARY|gifsmith fuzz check failed|Test unit written' "$log" | head -5 >&2 || true
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  max_len "$t" >/dev/null
  run_target "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
