#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the repository's .clang-format
# (npm run format), or only reports what it would change (npm run format:check, which fails
# when any file is not formatted). The C helpers that drive giflib (bench/native, test/oracle)
# keep their own style and are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' files < <(git ls-files -z -- 'src/*.cpp' 'src/*.h' 'test/cpp/*.cpp' 'test/cpp/*.h' \
  'test/probe/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/cpp/*.cpp' 'bench/cpp/*.h')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
