#!/usr/bin/env bash
# Whole-process benchmark: KUMV on a generated 1 GiB recording against what the
# machine can do at all, in one run on one machine.
#   read floor:  bench/read_floor reads the file in 1 MiB blocks and sums two
#                fields of every record;
#   write floor: bench/write_floor writes as many dump-sized lines, one write each.
# Each figure is the median wall time of RUNS runs after a warm-up run.
# Usage: bench/run.sh [work-directory]   (RUNS=5 and EVENTS=33554432 by default)
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${RUNS:-5}"
events="${EVENTS:-33554432}"  # 33554432 events of 32 bytes: 1 GiB
work="${1:-${TMPDIR:-/tmp}/kumv-bench}"
mkdir -p "$work"

cmake --preset bench >/dev/null
cmake --build --preset bench --target KUMV kumv-stats kumv-gen read_floor write_floor >/dev/null
bin=build/bench
kumv="$bin/src/KUMV"
stats_bin="$bin/src/kumv-stats"
gen="$bin/tools/kumv-gen/kumv-gen"

big="$work/big.mnv"
small="$work/small.mnv"
threads="$work/threads.mnv"  # 1,000 TIDs, for the memory of --by tid
[ -f "$big" ] && [ "$(stat -c %s "$big")" = $((events * 32)) ] || "$gen" -n "$events" --seed 1 -o "$big"
"$gen" -n 32768 --seed 1 -o "$small"
"$gen" -n 4194304 --seed 2 --threads 1000 -o "$threads"

# Median wall time in seconds of a command, after one run to warm caches.
median() {
  local times=()
  "$@" >/dev/null 2>&1
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

# A file's size for a label: whole GiB or MiB when it is one, else bytes.
size_label() {
  awk -v b="$(stat -c %s "$1")" 'BEGIN {
    if (b >= 1073741824 && b % 1073741824 == 0) printf "%d GiB", b / 1073741824
    else if (b >= 1048576 && b % 1048576 == 0) printf "%d MiB", b / 1048576
    else printf "%d bytes", b }'
}

# The machine's load tells how far figures from a shared machine can be trusted.
load_before=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)
dump_out="$work/dump.out"
floor_out="$work/floor.out"
read_floor=$(median "$bin/bench/read_floor" "$big")
stats=$(median "$kumv" "$big" -S)
stats_charts=$(median "$kumv" "$big" -S -C)
dump=$(median sh -c '"$1" "$2" -D >"$3"' sh "$kumv" "$big" "$dump_out")
write_floor=$(median "$bin/bench/write_floor" "$events" "$floor_out")
kstats=$(median "$stats_bin" "$big")
kstats_evt=$(median "$stats_bin" --by evt "$big")
# Two recordings read at once (the same file twice, so both come from the
# page cache as the one does).
kstats_two=$(median "$stats_bin" --jobs 2 "$big" "$big")
rm -f "$dump_out" "$floor_out"

printf 'recording: %s (%s events, %s bytes), median of %s runs\n' "$big" "$events" \
  "$(stat -c %s "$big")" "$runs"
printf 'machine: %s cores; load average (1, 5, 15 min) %s before the runs, %s after\n' \
  "$(nproc)" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
printf '%-28s %8.3f s\n' "read floor" "$read_floor"
printf '%-28s %8.3f s  %5sx read floor\n' "KUMV -S" "$stats" "$(ratio "$stats" "$read_floor")"
printf '%-28s %8.3f s  %5sx read floor\n' "KUMV -S -C" "$stats_charts" \
  "$(ratio "$stats_charts" "$read_floor")"
printf '%-28s %8.3f s\n' "write floor" "$write_floor"
printf '%-28s %8.3f s  %5sx write floor\n' "KUMV -D > file" "$dump" "$(ratio "$dump" "$write_floor")"
printf '%-28s %8.3f s  %5sx read floor\n' "kumv-stats" "$kstats" "$(ratio "$kstats" "$read_floor")"
printf '%-28s %8.3f s  %5sx read floor\n' "kumv-stats --by evt" "$kstats_evt" \
  "$(ratio "$kstats_evt" "$read_floor")"
printf '%-28s %8.3f s  %5sx one recording\n' "kumv-stats --jobs 2, two" "$kstats_two" \
  "$(ratio "$kstats_two" "$kstats")"
if [ -x /usr/bin/time ]; then
  printf '%-28s %8s KiB\n' "peak RSS -S -C, $(size_label "$small")" \
    "$(peak_kib "$kumv" "$small" -S -C)"
  printf '%-28s %8s KiB\n' "peak RSS -S -C, $(size_label "$big")" "$(peak_kib "$kumv" "$big" -S -C)"
  printf '%-28s %8s KiB\n' "kumv-stats RSS, $(size_label "$small")" \
    "$(peak_kib "$stats_bin" "$small")"
  printf '%-28s %8s KiB\n' "kumv-stats RSS, $(size_label "$big")" "$(peak_kib "$stats_bin" "$big")"
  printf '%-28s %8s KiB\n' "--by tid, 1,000 TIDs" "$(peak_kib "$stats_bin" --by tid "$threads")"
fi
