#!/usr/bin/env bash
# CI leg: builds the libFuzzer targets (clang) and runs each for a bounded time
# from a copy of its checked-in corpus, so the repository is never written.
# Any crash, sanitizer report, broken property, leak, timeout or running out
# of memory fails the leg. FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${FUZZ_SECONDS:-60}"
targets=(fuzz_record_scan fuzz_histogram fuzz_command_line fuzz_stats_summary
         fuzz_stats_command_line fuzz_comparison)

# clang and libFuzzer's runtime (libclang-rt), which a fresh machine lacks.
need_packages=()
command -v clang++ >/dev/null || need_packages+=(clang)
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
  need_packages+=(libclang-rt-14-dev)
if [ ${#need_packages[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}"
fi

cmake --preset fuzz
cmake --build --preset fuzz --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
  echo "-- $target: ${seconds}s"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp -R "fuzz/corpus/$target/." "$work/$target/corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/$target/artifacts/")
  if [ -f "fuzz/$target.dict" ]; then
    options+=(-dict="fuzz/$target.dict")
  fi
  if ! "build/fuzz/fuzz/$target" "${options[@]}" "$work/$target/corpus" \
      >"$work/$target/log" 2>&1; then
    tail -n 60 "$work/$target/log"
    echo "$target found a fault; the input that shows it:"
    for artifact in "$work/$target/artifacts"/*; do
      [ -f "$artifact" ] || continue
      echo "  $(basename "$artifact"): $(od -An -tx1 -v "$artifact" | head -c 2000 | tr -s ' \n' ' ')"
    done
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$work/$target/log" || true
done
echo "-- fuzzing found nothing"
