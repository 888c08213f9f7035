#!/usr/bin/env bash
# CI leg: clang-tidy with the checked-in .clang-tidy over every translation
# unit of src/ and tools/ (the POSIX build; its headers come along through
# HeaderFilterRegex). Any finding fails the leg.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The compilation database is clang's, so clang comes with clang-tidy.
need_packages=()
command -v clang-tidy >/dev/null || need_packages+=(clang-tidy)
command -v clang++ >/dev/null || need_packages+=(clang)
if [ ${#need_packages[@]} -gt 0 ]; then
  apt-get update -qq && apt-get install -y -qq "${need_packages[@]}"
fi

# Only the compilation database is needed: configure, do not build.
cmake -S . -B build/tidy -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

root="$(pwd)"
mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",*$/\1/p' build/tidy/compile_commands.json |
  grep -E "^$root/(src|tools)/" | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "no source files found in build/tidy/compile_commands.json"
  exit 1
fi
echo "-- clang-tidy over ${#files[@]} files"
start=$SECONDS
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy -p build/tidy --quiet --warnings-as-errors='*' \
  >"$log" 2>&1 || status=$?
# Leave out the counts of warnings from system headers that were suppressed.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy found problems (above)"
  exit 1
fi
echo "-- clang-tidy clean ($((SECONDS - start))s)"
