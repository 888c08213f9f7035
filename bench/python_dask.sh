#!/usr/bin/env bash
# kumv.dask on a local Dask cluster of 2 worker processes against
# kumv-stats --jobs 2 over the same recordings (8 of 256 MiB, kumv-gen's
# default events, seeds 1 to 8), from the page cache, in one run; and what
# the difference is made of: cluster start, scheduling (the same tree of
# tasks doing nothing), the summaries' pickles between processes, the merge.
# Figures are medians of RUNS runs after a warm-up run.
# Usage: bench/python_dask.sh [work-directory]
#   RUNS=3, FILES=8, EVENTS=8388608 (events per recording: 256 MiB);
#   QUICK=1 makes a quick run: 8 recordings of 32 MiB.
#   Builds the programs and the module in build/release (BUILD=directory and
#   PRESET=name for another).
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${RUNS:-3}"
files="${FILES:-8}"
events="${EVENTS:-8388608}"
if [ -n "${QUICK:-}" ]; then events=1048576; fi
work="${1:-${TMPDIR:-/tmp}/kumv-bench-dask}"
preset="${PRESET:-release}"
build="${BUILD:-build/$preset}"
mkdir -p "$work"

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kumv-stats kumv-gen kumv_python_extension >/dev/null
if [ ! -d "$build/python/kumv" ]; then
  echo "bench/python_dask.sh: the module kumv is not built in $build" \
    "(tools/install_test_packages.sh installs pybind11-dev and python3-dev)" >&2
  exit 1
fi

paths=()
for seed in $(seq "$files"); do
  path="$work/r$seed-$events.mnv"
  [ -f "$path" ] && [ "$(stat -c %s "$path")" = $((events * 32)) ] ||
    "$build/tools/kumv-gen/kumv-gen" -n "$events" --seed "$seed" -o "$path"
  paths+=("$path")
done

printf '%s recordings of %s bytes; median of %s runs after a warm-up\n' "$files" \
  $((events * 32)) "$runs"
load_before=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)
# Debian's python3, which has dask and distributed, not another on the PATH.
PYTHONPATH="$PWD/$build/python" /usr/bin/python3 bench/python_dask.py \
  "$build/src/kumv-stats" "$runs" "${paths[@]}"
printf '\nmachine: %s cores; load average (1, 5, 15 min) %s before the runs, %s after\n' \
  "$(nproc)" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
