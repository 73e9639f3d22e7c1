#!/usr/bin/env bash
# Installs the test build given as $1 into a temporary prefix and builds the Debian package from
# the same build folder, then checks both (tests/install/): the layout, the desktop entry, the
# icons, and a start of the installed program under the caller's X display.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
if [ ! -x "$build/bin/Korvanex" ]; then
  echo "install checks skipped: $build has no Korvanex"
  exit 0
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
closer=$build/bin/x_close_window
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.out" ||
  { cat "$work/install.out"; exit 1; }
bash tests/install/check_install.sh "$work/prefix" "$build/bin" "$version" "$closer"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.out" 2>&1 ||
  { cat "$work/cpack.out"; exit 1; }
bash tests/install/check_package.sh "$work/deb/korvanex_${version}_$(dpkg --print-architecture).deb" \
  "$build/bin" "$version" "$closer"
