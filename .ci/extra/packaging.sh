#!/usr/bin/env bash
# CI leg: the packaging checks with every tool they need, so that none of
# them is skipped: groff for the manual pages, man for the lookup by name,
# dpkg-dev for the package's computed Depends, lintian for Debian's checks of
# the package. The release build is the one that the main test step made.
set -euo pipefail
cd "$(dirname "$0")/../.."

need_packages=()
command -v groff >/dev/null || need_packages+=(groff-base)
command -v man >/dev/null || need_packages+=(man-db)
command -v dpkg-shlibdeps >/dev/null || need_packages+=(dpkg-dev)
command -v lintian >/dev/null || need_packages+=(lintian)
if [ ${#need_packages[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${need_packages[@]}"
fi

cmake --preset release
cmake --build --preset release
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ctest --preset release -R '^Packaging\.' --no-tests=error | tee "$log"
if grep -q '(Skipped)' "$log"; then
  echo "a packaging check was skipped although its tools are installed"
  exit 1
fi
