#!/usr/bin/env bash
# Whole-process benchmark: KUMV and kumv-stats on generated 1 GiB recordings
# against what the machine can do at all, in one run on one machine.
#   read floor:  bench/read_floor reads the file in 1 MiB blocks and sums two
#                fields of every 32 bytes;
#   map floor:   bench/map_floor maps the file and sums the same fields, page
#                by page as they fault in, or with "populate" all at the map;
#   write floor: bench/write_floor writes as many dump-sized lines, one write each.
#   peer:        bench/numpy_peer.py computes kumv-stats' figures with numpy
#                (Debian's python3-numpy under Debian's /usr/bin/python3).
# Two recordings (SHAPES, both by default): "default", kumv-gen's default
# events, and "wide", kumv-gen --shape wide (64 TIDs, 20 event codes, rare far
# mill times, a skipped record every 1,000 events) of about the same size.
# Each figure is a median of RUNS runs after a warm-up run. Each run of a
# program comes right after a run of the read floor and one of the map floor
# (their order alternating from run to run), and its ratio to each floor is
# the median of the ratios of those pairs, so that a shared machine's drift
# touches both alike. User and system seconds are those of the program and
# its threads, medians. The write floor's time is the median of the runs
# paired with the dump.
# Usage: bench/run.sh [work-directory]
#   RUNS=5, EVENTS=33554432 (events of the default recording) and
#   SHAPES="default wide" by default; SHAPES=wide RUNS=3 makes a quick run;
#   PROGRAMS_FROM=build-directory measures the programs built there.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${RUNS:-5}"
events="${EVENTS:-33554432}"  # 33554432 events of 32 bytes: 1 GiB
shapes="${SHAPES:-default wide}"
work="${1:-${TMPDIR:-/tmp}/kumv-bench}"
for shape in $shapes; do
  case "$shape" in
    default | wide) ;;
    *) echo "bench/run.sh: unknown shape '$shape' in SHAPES (default, wide)" >&2; exit 2 ;;
  esac
done
mkdir -p "$work"

cmake --preset bench >/dev/null
cmake --build --preset bench --target KUMV kumv-stats kumv-gen read_floor map_floor write_floor \
  >/dev/null
bin=build/bench
# PROGRAMS_FROM=build-directory measures the KUMV and kumv-stats built there
# instead (an earlier commit's, say), against the same floors.
programs="${PROGRAMS_FROM:-$bin}"
kumv="$programs/src/KUMV"
stats_bin="$programs/src/kumv-stats"
gen="$bin/tools/kumv-gen/kumv-gen"

has_shape() { [[ " $shapes " == *" $1 "* ]]; }

big="$work/big.mnv"
wide="$work/wide.mnv"
small="$work/small.mnv"
threads="$work/threads.mnv"  # 1,000 TIDs, for the memory of --by tid
# The wide recording holds 16 bytes more per 1,000 events: as many whole
# thousands of events as keep it within the default recording's size.
wide_events=$((events * 2000 / 2001 / 1000 * 1000))
wide_size=$((wide_events * 32 + wide_events / 1000 * 16))
# A file of the right size from an earlier run is used again.
if has_shape default; then
  [ -f "$big" ] && [ "$(stat -c %s "$big")" = $((events * 32)) ] ||
    "$gen" -n "$events" --seed 1 -o "$big"
  "$gen" -n 32768 --seed 1 -o "$small"
  "$gen" -n 4194304 --seed 2 --threads 1000 -o "$threads"
fi
if has_shape wide; then
  [ -f "$wide" ] && [ "$(stat -c %s "$wide")" = "$wide_size" ] ||
    "$gen" --shape wide -n "$wide_events" --seed 1 -o "$wide"
fi

# Wall, user and system seconds of one run of a command, its output dropped.
timed() {
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>&1
}

median_of() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# A ratio of two times; "-" where the second rounds to nothing.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

# One run to warm caches; a command that fails stops the benchmark, since its
# times would mean nothing.
warm_up() {
  if ! "$@" >/dev/null 2>"$work/warm-up.err"; then
    echo "bench/run.sh: failed: $*" >&2
    cat "$work/warm-up.err" >&2
    exit 1
  fi
}

# Median wall time in seconds of a command, after one run to warm caches.
median() {
  local times=() wall
  warm_up "$@"
  for _ in $(seq "$runs"); do
    read -r wall _ < <(timed "$@")
    times+=("$wall")
  done
  median_of "${times[@]}"
}

# A command against both floors of the recording $recording. Sets m_wall,
# m_read, m_map (median ratios to the floors), m_user and m_sys.
against_floors() {
  local walls=() users=() systems=() reads=() maps=() read_wall map_wall wall user sys round
  warm_up "$@"
  for round in $(seq "$runs"); do
    if ((round % 2)); then
      read -r read_wall _ < <(timed "$bin/bench/read_floor" "$recording")
      read -r map_wall _ < <(timed "$bin/bench/map_floor" "$recording")
    else
      read -r map_wall _ < <(timed "$bin/bench/map_floor" "$recording")
      read -r read_wall _ < <(timed "$bin/bench/read_floor" "$recording")
    fi
    read -r wall user sys < <(timed "$@")
    walls+=("$wall")
    users+=("$user")
    systems+=("$sys")
    reads+=("$(ratio "$wall" "$read_wall")")
    maps+=("$(ratio "$wall" "$map_wall")")
  done
  m_wall=$(median_of "${walls[@]}")
  m_read=$(median_of "${reads[@]}")
  m_map=$(median_of "${maps[@]}")
  m_user=$(median_of "${users[@]}")
  m_sys=$(median_of "${systems[@]}")
}

# The median time of a command, the median ratio of its runs to the runs of a
# floor made just before them, and the floor's median time:
# against FLOOR-FUNCTION COMMAND...
against() {
  local floor_command=$1 times=() ratios=() floors=() floor time
  shift
  warm_up "$@"
  for _ in $(seq "$runs"); do
    read -r floor _ < <(timed "$floor_command")
    read -r time _ < <(timed "$@")
    floors+=("$floor")
    times+=("$time")
    ratios+=("$(ratio "$time" "$floor")")
  done
  echo "$(median_of "${times[@]}") $(median_of "${ratios[@]}") $(median_of "${floors[@]}")"
}
write_floor_run() { "$bin/bench/write_floor" "$events" "$floor_out"; }

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

# A file's size for a label: whole GiB or MiB when it is one, else bytes.
size_label() {
  awk -v b="$(stat -c %s "$1")" 'BEGIN {
    if (b >= 1073741824 && b % 1073741824 == 0) printf "%d GiB", b / 1073741824
    else if (b >= 1048576 && b % 1048576 == 0) printf "%d MiB", b / 1048576
    else printf "%d bytes", b }'
}

# The drill-down options against kumv-stats without them, on one recording:
# each run of an option right after a run without it (their order
# alternating), the median of the ratios. --interval makes nearly 10,000
# windows of the recording's stamps (kumv-gen's default events advance the
# Stamp by 32.5 on average), and the RSS is that of --top 1000 with them.
drill_down() {
  local recording=$1 count=$2 width row label plain_wall wall round
  width=$((count * 65 / 2 / 9990 + 1))
  local -a rows=(
    "--tid 0-999 (selects all)|--tid|0-999"
    "--evt 2-5 (selects some)|--evt|2-5"
    "--top 100|--top|100"
    "--above 5000|--above|5000"
    "--interval (10,000 windows)|--interval|$width"
  )
  printf '\nkumv-stats drill-down on %s: x without the option\n' "$recording"
  printf '%-28s %8s %8s %8s\n' "" "wall s" "x plain" "user s"
  for row in "${rows[@]}"; do
    IFS='|' read -r -a words <<<"$row"
    label=${words[0]}
    warm_up "$stats_bin" "${words[@]:1}" "$recording"
    local walls=() users=() ratios=()
    for round in $(seq "$runs"); do
      if ((round % 2)); then
        read -r plain_wall _ < <(timed "$stats_bin" "$recording")
        read -r wall user _ < <(timed "$stats_bin" "${words[@]:1}" "$recording")
      else
        read -r wall user _ < <(timed "$stats_bin" "${words[@]:1}" "$recording")
        read -r plain_wall _ < <(timed "$stats_bin" "$recording")
      fi
      walls+=("$wall")
      users+=("$user")
      ratios+=("$(ratio "$wall" "$plain_wall")")
    done
    printf '%-28s %8.3f %8s %8.3f\n' "$label" "$(median_of "${walls[@]}")" \
      "$(median_of "${ratios[@]}")" "$(median_of "${users[@]}")"
  done
  if [ -x /usr/bin/time ]; then
    printf '%-28s %8s KiB\n' "RSS --top 1000 --interval" \
      "$(peak_kib "$stats_bin" --top 1000 --interval "$width" "$recording")"
  fi
}

# One block of the table: the floors and the programs on one recording.
measure_recording() {
  local name=$1 count=$2 label row
  recording=$3
  local -a rows=(
    "read floor|$bin/bench/read_floor|$recording"
    "map floor|$bin/bench/map_floor|$recording"
    "map floor, populate|$bin/bench/map_floor|$recording|populate"
    "KUMV -S|$kumv|$recording|-S"
    "KUMV -S -C|$kumv|$recording|-S|-C"
    "kumv-stats|$stats_bin|$recording"
    "kumv-stats --by evt|$stats_bin|--by|evt|$recording"
    "kumv-stats --by tid|$stats_bin|--by|tid|$recording"
  )
  printf '\n%s: %s (%s events, %s bytes)\n' "$name" "$recording" "$count" \
    "$(stat -c %s "$recording")"
  printf '%-28s %8s %8s %8s %8s %8s\n' "" "wall s" "x read" "x map" "user s" "sys s"
  for row in "${rows[@]}"; do
    IFS='|' read -r -a words <<<"$row"
    label=${words[0]}
    against_floors "${words[@]:1}"
    printf '%-28s %8.3f %8s %8s %8.3f %8.3f\n' "$label" "$m_wall" "$m_read" "$m_map" "$m_user" \
      "$m_sys"
  done
}

# The machine's load tells how far figures from a shared machine can be trusted.
load_before=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)
dump_out="$work/dump.out"
floor_out="$work/floor.out"
printf 'median of %s runs after a warm-up; x read, x map: median ratio to the floor run just before\n' \
  "$runs"
if has_shape default; then
  measure_recording default "$events" "$big"
  read -r dump dump_ratio write_floor < <(against write_floor_run sh -c '"$1" "$2" -D >"$3"' sh \
    "$kumv" "$big" "$dump_out")
  kstats=$(median "$stats_bin" "$big")
  drill_down "$big" "$events"
  # Two recordings read at once (the same file twice, so both come from the
  # page cache as the one does).
  kstats_two=$(median "$stats_bin" --jobs 2 "$big" "$big")
  rm -f "$dump_out" "$floor_out"
  printf '%-28s %8.3f s\n' "write floor" "$write_floor"
  printf '%-28s %8.3f s  %5sx write floor\n' "KUMV -D > file" "$dump" "$dump_ratio"
  printf '%-28s %8.3f s  %5sx one recording (%.3f s)\n' "kumv-stats --jobs 2, two" "$kstats_two" \
    "$(ratio "$kstats_two" "$kstats")" "$kstats"
  if [ -x /usr/bin/time ]; then
    printf '%-28s %8s KiB\n' "peak RSS -S -C, $(size_label "$small")" \
      "$(peak_kib "$kumv" "$small" -S -C)"
    printf '%-28s %8s KiB\n' "peak RSS -S -C, $(size_label "$big")" \
      "$(peak_kib "$kumv" "$big" -S -C)"
    printf '%-28s %8s KiB\n' "kumv-stats RSS, $(size_label "$small")" \
      "$(peak_kib "$stats_bin" "$small")"
    printf '%-28s %8s KiB\n' "kumv-stats RSS, $(size_label "$big")" \
      "$(peak_kib "$stats_bin" "$big")"
    printf '%-28s %8s KiB\n' "--by tid, 1,000 TIDs" "$(peak_kib "$stats_bin" --by tid "$threads")"
  fi

  # The peer a user would otherwise pick: numpy, from Debian's own Python.
  peer_python=/usr/bin/python3
  if "$peer_python" -c 'import numpy' 2>/dev/null; then
    peer=("$peer_python" bench/numpy_peer.py "$big")
    peer_time=$(median "${peer[@]}")
    "$stats_bin" --format csv "$big" >"$work/stats.csv"
    peer_agreement=$("${peer[@]}" "$work/stats.csv")
    rm -f "$work/stats.csv"
    printf '%-28s %8.3f s  kumv-stats takes %sx its time\n' "numpy peer" "$peer_time" \
      "$(ratio "$kstats" "$peer_time")"
    if [ -x /usr/bin/time ]; then
      peer_kib=$(peak_kib "${peer[@]}")
      printf '%-28s %8s KiB  kumv-stats takes %sx its memory\n' \
        "numpy peer RSS, $(size_label "$big")" "$peer_kib" \
        "$(awk -v a="$(peak_kib "$stats_bin" "$big")" -v b="$peer_kib" \
          'BEGIN { printf "%.4f", a / b }')"
    fi
    printf 'kumv-stats against numpy, %s\n' "${peer_agreement//$'\n'/; }"
  else
    echo "numpy peer: skipped ($peer_python has no numpy: apt-get install python3-numpy)"
  fi
fi
if has_shape wide; then
  measure_recording wide "$wide_events" "$wide"
  if [ -x /usr/bin/time ]; then
    printf '%-28s %8s KiB\n' "--by tid RSS, 64 TIDs" "$(peak_kib "$stats_bin" --by tid "$wide")"
  fi
fi
rm -f "$work/warm-up.err"
printf '\nmachine: %s cores; load average (1, 5, 15 min) %s before the runs, %s after\n' \
  "$(nproc)" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
