#!/usr/bin/env bash
# CI leg: valgrind memcheck over the end-to-end tests. A Debug build runs the
# end-to-end, bad-input and kumv-stats test programs with KUMV_BINARY pointing
# at a small wrapper that starts KUMV (and, beside it, one that starts
# kumv-stats) under memcheck, so every run of those tests (whole
# outputs compared byte for byte, FIFOs, pipes, failing standard output) is
# checked for invalid reads and writes, uninitialised values and leaks. Then
# every sample recording runs once with -D -S -C and must give exactly the
# output of the plain run. Any memcheck report fails the leg.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v valgrind >/dev/null; then
  apt-get update -qq && apt-get install -y -qq valgrind
fi

build=build/valgrind
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$(nproc)" --target KUMV kumv-stats kumv_end_to_end_tests \
  kumv_bad_input_tests kumv_stats_tests

work="$(mktemp -d)"
chmod 755 "$work"  # the unprivileged test runs the wrapper as nobody
trap 'rm -rf "$work"' EXIT
mkdir -m 1777 "$work/logs"
# Some tests run the programs as nobody, who may not reach a checkout under
# root's home (mode 700): they run from copies beside the wrappers.
mkdir -m 755 "$work/bin"
cp "$build/src/KUMV" "$build/src/kumv-stats" "$work/bin/"
kumv="$work/bin/KUMV"
kumv_stats="$work/bin/kumv-stats"

# Memcheck's own reports go to one log per process, never to standard output,
# which stays exactly the program's. The log is opened on descriptor 9 by the
# shell: a log file that memcheck opened itself would take descriptor 1 when
# standard output is closed, and catch the program's lines. A report also
# makes the exit status 1, which no run of KUMV gives on its own.
cat >"$work/kumv-memcheck" <<WRAPPER
#!/bin/sh
exec 9>"$work/logs/\$\$.log"
exec valgrind --quiet --error-exitcode=1 --leak-check=full \\
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \\
  --log-fd=9 "$kumv" "\$@"
WRAPPER
chmod 755 "$work/kumv-memcheck"
# The tests find kumv-stats beside KUMV: a wrapper of the same kind.
sed "s|\"$kumv\"|\"$kumv_stats\"|" "$work/kumv-memcheck" >"$work/kumv-stats"
chmod 755 "$work/kumv-stats"

failed=0
start=$SECONDS
# The test of reading within a few free descriptors is left to the other
# builds: the wrapper's log descriptor and valgrind's own do not fit there.
for tests in kumv_end_to_end_tests kumv_bad_input_tests kumv_stats_tests; do
  echo "-- $tests under memcheck"
  if ! KUMV_BINARY="$work/kumv-memcheck" "$build/tests/$tests" --gtest_brief=1 \
    --gtest_filter=-KumvStats.ReadingManyAtOnceStaysWithinTheProcessLimits; then
    failed=1
  fi
done

echo "-- sample recordings, -D -S -C, against the plain run"
recordings=(examples/*.mnv tests/golden/*.mnv)
for recording in "${recordings[@]}"; do
  "$kumv" "$recording" -D -S -C >"$work/plain.out"
  status=0
  "$work/kumv-memcheck" "$recording" -D -S -C >"$work/checked.out" || status=$?
  if [ "$status" -ne 0 ] || ! cmp -s "$work/plain.out" "$work/checked.out"; then
    echo "$recording: exit status $status, or output differs under memcheck"
    failed=1
  fi
done

# Every log holds only memcheck's reports; a clean run leaves it empty.
for log in "$work"/logs/*.log; do
  [ -s "$log" ] || continue
  echo "memcheck report ($log):"
  cat "$log"
  failed=1
done
runs=$(find "$work/logs" -name '*.log' | wc -l)
echo "-- $runs runs under memcheck in $((SECONDS - start))s"
if [ "$failed" -ne 0 ]; then
  echo "memcheck or the tests under it failed"
  exit 1
fi
echo "-- memcheck found nothing"
