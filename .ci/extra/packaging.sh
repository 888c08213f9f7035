#!/usr/bin/env bash
# CI leg: the packaging checks with every tool they need (groff, man,
# dpkg-dev, lintian: tools/install_test_packages.sh installs them), lintian
# at its pedantic level among them, on the release build that the main test
# step made. Then a second build of the same sources in another folder, with
# the compiler cache off, must give a package of the same bytes.
set -euo pipefail
cd "$(dirname "$0")/../.."

tools/install_test_packages.sh

cmake --preset release
cmake --build --preset release
ctest --preset release -R '^Packaging\.' --no-tests=error

# The programs, the Python module and the documents alone, compiled anew
# rather than taken from a cache, then packed and compared with the release
# build's packages.
other=build/packaging-again
rm -rf "$other"
cmake -S . -B "$other" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
CCACHE_DISABLE=1 cmake --build "$other" -j "$(nproc)"
# The reproducibility check reads the second build's folder from its
# environment, which CTest passes on.
OTHER_BUILD_DIR="$PWD/$other" ctest --preset release -R '^Packaging\.Reproducible$' --no-tests=error
