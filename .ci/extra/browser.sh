#!/usr/bin/env bash
# CI leg: kumv-stats' HTML page in a real browser. Installs Debian's chromium
# and chromium-driver where they are missing, then runs the browser test of
# the release build, which must not be skipped here. Prints how long the leg
# took, installing included.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

need_packages=()
command -v chromium >/dev/null || need_packages+=(chromium)
command -v chromedriver >/dev/null || need_packages+=(chromium-driver)
if [ ${#need_packages[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${need_packages[@]}" fonts-dejavu-core
fi
installed=$SECONDS

cmake --preset release
cmake --build --preset release --target kumv-stats
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ctest --preset release -R '^kumv_stats_html_in_browser$' --no-tests=error | tee "$log"
if grep -q '(Skipped)\|Not Run' "$log"; then
  echo "the browser test was skipped although chromium and chromedriver are installed"
  exit 1
fi
echo "-- browser leg: $((SECONDS - start))s ($((installed - start))s installing)"
