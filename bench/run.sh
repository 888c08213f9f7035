#!/usr/bin/env bash
# Whole-process benchmark: KUMV on a generated 1 GiB recording against what the
# machine can do at all, in one run on one machine.
#   read floor:  bench/read_floor reads the file in 1 MiB blocks and sums two
#                fields of every record;
#   write floor: bench/write_floor writes as many dump-sized lines, one write each.
#   peer:        bench/numpy_peer.py computes kumv-stats' figures with numpy
#                (Debian's python3-numpy under Debian's /usr/bin/python3).
# Each figure is the median wall time of RUNS runs after a warm-up run. A
# ratio to a floor is the median of the ratios of runs made each right after
# a run of the floor, so that a shared machine's drift touches both alike; the
# write floor's time is the median of those runs.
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

# Wall time in seconds of one run of a command.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

median_of() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Median wall time in seconds of a command, after one run to warm caches.
median() {
  local times=()
  "$@" >/dev/null 2>&1
  for _ in $(seq "$runs"); do times+=("$(wall "$@")"); done
  median_of "${times[@]}"
}

# The median time of a command, the median ratio of its runs to the runs of a
# floor made just before them, and the floor's median time:
# against FLOOR-FUNCTION COMMAND...
against() {
  local floor_command=$1 times=() ratios=() floors=() floor time
  shift
  "$@" >/dev/null 2>&1
  for _ in $(seq "$runs"); do
    floor=$(wall "$floor_command")
    time=$(wall "$@")
    floors+=("$floor")
    times+=("$time")
    ratios+=("$(ratio "$time" "$floor")")
  done
  echo "$(median_of "${times[@]}") $(median_of "${ratios[@]}") $(median_of "${floors[@]}")"
}
read_floor_run() { "$bin/bench/read_floor" "$big"; }
write_floor_run() { "$bin/bench/write_floor" "$events" "$floor_out"; }
against_floor() { against read_floor_run "$@"; }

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
read -r stats stats_ratio _ < <(against_floor "$kumv" "$big" -S)
read -r stats_charts stats_charts_ratio _ < <(against_floor "$kumv" "$big" -S -C)
read -r dump dump_ratio write_floor < <(against write_floor_run sh -c '"$1" "$2" -D >"$3"' sh \
  "$kumv" "$big" "$dump_out")
read -r kstats kstats_ratio _ < <(against_floor "$stats_bin" "$big")
read -r kstats_evt kstats_evt_ratio _ < <(against_floor "$stats_bin" --by evt "$big")
# Two recordings read at once (the same file twice, so both come from the
# page cache as the one does).
kstats_two=$(median "$stats_bin" --jobs 2 "$big" "$big")
rm -f "$dump_out" "$floor_out"

# The peer a user would otherwise pick: numpy, from Debian's own Python.
peer_python=/usr/bin/python3
peer=()
if "$peer_python" -c 'import numpy' 2>/dev/null; then
  peer=("$peer_python" bench/numpy_peer.py "$big")
  peer_time=$(median "${peer[@]}")
  "$stats_bin" --format csv "$big" >"$work/stats.csv"
  peer_agreement=$("${peer[@]}" "$work/stats.csv")
  rm -f "$work/stats.csv"
fi

printf 'recording: %s (%s events, %s bytes), median of %s runs\n' "$big" "$events" \
  "$(stat -c %s "$big")" "$runs"
printf 'machine: %s cores; load average (1, 5, 15 min) %s before the runs, %s after\n' \
  "$(nproc)" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
printf '%-28s %8.3f s\n' "read floor" "$read_floor"
printf '%-28s %8.3f s  %5sx read floor\n' "KUMV -S" "$stats" "$stats_ratio"
printf '%-28s %8.3f s  %5sx read floor\n' "KUMV -S -C" "$stats_charts" "$stats_charts_ratio"
printf '%-28s %8.3f s\n' "write floor" "$write_floor"
printf '%-28s %8.3f s  %5sx write floor\n' "KUMV -D > file" "$dump" "$dump_ratio"
printf '%-28s %8.3f s  %5sx read floor\n' "kumv-stats" "$kstats" "$kstats_ratio"
printf '%-28s %8.3f s  %5sx read floor\n' "kumv-stats --by evt" "$kstats_evt" "$kstats_evt_ratio"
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
if [ ${#peer[@]} -gt 0 ]; then
  printf '%-28s %8.3f s  kumv-stats takes %sx its time\n' "numpy peer" "$peer_time" \
    "$(ratio "$kstats" "$peer_time")"
  if [ -x /usr/bin/time ]; then
    peer_kib=$(peak_kib "${peer[@]}")
    printf '%-28s %8s KiB  kumv-stats takes %sx its memory\n' "numpy peer RSS, $(size_label "$big")" \
      "$peer_kib" "$(awk -v a="$(peak_kib "$stats_bin" "$big")" -v b="$peer_kib" 'BEGIN { printf "%.4f", a / b }')"
  fi
  printf 'kumv-stats against numpy, %s\n' "${peer_agreement//$'\n'/; }"
else
  echo "numpy peer: skipped ($peer_python has no numpy: apt-get install python3-numpy)"
fi
