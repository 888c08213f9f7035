#!/usr/bin/env bash
# CI leg: kumv-stats' HTML page in a real browser. Installs what the tests
# need where it is missing (chromium and chromium-driver among it), then runs
# the browser test of the release build, which fails without them. Prints how
# long the leg took, installing included.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

tools/install_test_packages.sh
installed=$SECONDS

cmake --preset release
cmake --build --preset release --target kumv-stats
ctest --preset release -R '^kumv_stats_html_in_browser$' --no-tests=error
echo "-- browser leg: $((SECONDS - start))s ($((installed - start))s installing)"
