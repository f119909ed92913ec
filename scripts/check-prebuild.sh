#!/usr/bin/env bash
# Checks that prebuilt addons load on every system their folder promises: for each file (default:
# every prebuilds/*/*.node),
#   - the ELF machine is the folder's architecture;
#   - it links only the C library (no libstdc++.so, no libgcc_s.so);
#   - it refers to no GLIBCXX_, CXXABI_ or GCC_ symbol version and to no glibc version newer than
#     GLIBC_2.28 (glibc builds: the oldest glibc the package supports);
#   - it exports exactly napi_register_module_v1 and node_api_module_get_api_version_v1;
#   - it is stripped (no .symtab).
# Prints one line per file and exits non-zero on the first fault, naming it.
#
#   bash scripts/check-prebuild.sh [FILE.node...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
oldest_glibc=2.28
if [ $# -eq 0 ]; then
  shopt -s nullglob
  set -- "$root"/prebuilds/*/*.node
  [ $# -gt 0 ] || { echo "check-prebuild: no prebuilds/*/*.node to check (run npm run build:prebuilt)" >&2; exit 1; }
fi

fail() { echo "check-prebuild: $file: $*" >&2; exit 1; }

for file in "$@"; do
  [ -f "$file" ] || { echo "check-prebuild: $file: no such file" >&2; exit 1; }
  target=$(basename "$(dirname "$file")")       # linux-x64, linux-arm64
  case "$target" in
    *-x64) machine='X86-64' ;;
    *-arm64) machine='AArch64' ;;
    *) fail "unknown folder $target (expected PLATFORM-x64 or PLATFORM-arm64)" ;;
  esac
  readelf -h "$file" | grep -q "Machine:.*$machine" || fail "not an $machine ELF file"

  needed=$(readelf -d -W "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lib in $needed; do
    case "$lib" in
      libc.so.6 | libm.so.6 | ld-linux-*.so.* | libc.musl-*.so.* | ld-musl-*.so.*) ;;
      *) fail "links $lib; only the C library may be linked dynamically" ;;
    esac
  done

  versions=$(readelf -V -W "$file" | sed -n 's/.*Name: \([A-Z_]*[0-9][0-9.]*\).*/\1/p' | sort -u)
  bad=$(printf '%s\n' "$versions" | grep -E '^(GLIBCXX|CXXABI|GCC)_' || true)
  [ -z "$bad" ] || fail "needs C++ runtime versions: $(echo $bad)"
  if [[ "$(basename "$file")" == *.glibc.node ]]; then
    newest=$(printf '%s\n' "$versions" | sed -n 's/^GLIBC_//p' | sort -V | tail -n 1)
    if [ "$(printf '%s\n%s\n' "$newest" "$oldest_glibc" | sort -V | tail -n 1)" != "$oldest_glibc" ]; then
      culprits=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" { print $8 }' | grep -F '@GLIBC_' | sed 's/ (.*//' |
        while IFS=@ read -r name version; do
          v=${version#GLIBC_}
          [ "$(printf '%s\n%s\n' "$v" "$oldest_glibc" | sort -V | tail -n 1)" = "$oldest_glibc" ] || printf '%s ' "$name@$version"
        done)
      fail "needs GLIBC_$newest, newer than GLIBC_$oldest_glibc (from: $culprits)"
    fi
  fi

  exported=$(readelf --dyn-syms -W "$file" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") { print $8 }' | sort | tr '\n' ' ')
  [ "$exported" = "napi_register_module_v1 node_api_module_get_api_version_v1 " ] ||
    fail "exports more than the two Node-API entry points: $exported"

  if readelf -S -W "$file" | grep -q ' \.symtab '; then fail "not stripped (has .symtab)"; fi

  echo "check-prebuild: ok $file ($(du -k "$file" | cut -f1) KiB, needs $(echo $needed), newest glibc version ${newest:-none})"
done
