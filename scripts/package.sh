#!/usr/bin/env bash
# Builds the Debian package of Korvanex from a release build (installing missing packages first)
# and prints its path: build-pkg/korvanex_<version>_<arch>.deb, installed with
# `apt install ./build-pkg/korvanex_<version>_<arch>.deb`. KORVANEX_PACKAGE_BUILD names another
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package
build=${KORVANEX_PACKAGE_BUILD:-build-pkg}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
echo "$(realpath "$build")/korvanex_${version}_$(dpkg --print-architecture).deb"
