#!/usr/bin/env bash
# Installs from Debian's packages everything that the build and the whole
# test suite (cmake --workflow --preset test) need, so that no test is left
# out for want of a tool: the compiler and CMake, GoogleTest, CLI11 and
# nlohmann-json, Python for the reference model and the format checks,
# Chromium and its driver for the page in a browser, and groff, man,
# dpkg-dev and lintian for the packaging checks; pybind11 and Python's
# headers for the Python module, and numpy, pandas, dask, distributed,
# fsspec and pytest for its tests. The README's test command
# and CI (.ci/run) both run it. Run it as root; it installs only what is
# missing, and does nothing when nothing is.
set -euo pipefail

packages=(cmake make g++ googletest libgtest-dev libcli11-dev nlohmann-json3-dev python3
          chromium chromium-driver fonts-dejavu-core groff-base man-db dpkg-dev lintian
          pybind11-dev python3-dev python3-numpy python3-pandas python3-dask python3-distributed
          python3-fsspec python3-pytest)

missing=()
for package in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Waits for another apt or dpkg run to finish rather than failing at once.
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
