#!/usr/bin/env bash
# CI leg: the native Windows build (MinGW-w64, linked fully static) and its
# whole test suite, run under Wine. Every process start costs Wine time, so
# each test executable runs once as a whole, each with a timeout; the Wine
# server is stopped at the end so that nothing is left running.
set -euo pipefail
cd "$(dirname "$0")/../.."

need_packages=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need_packages+=(g++-mingw-w64-x86-64-posix)
# On amd64 without i386 the 64-bit loader (wine64) is the one that runs.
command -v wine >/dev/null || need_packages+=(wine wine64)
if [ ${#need_packages[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${need_packages[@]}"
fi

cmake --preset windows
cmake --build --preset windows

# The same settings as the windows test preset: headless, quiet, and a fresh
# prefix under the build folder, without the Mono and Gecko installers.
export WINEPREFIX="$PWD/build/windows/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Made once here rather than inside the first test's timeout.
timeout 300 wineboot --init

ctest --preset windows --timeout 300
