#!/usr/bin/env bash
# Builds Korvanex with its tests (installing missing packages first) and runs every test:
# the headless ones and the GUI ones under a private Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
build=${KORVANEX_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANEX_BUILD_TESTS=ON >/dev/null
cmake --build "$build"

# A private X server for the GUI tests; it ends with this script.
source scripts/xvfb.sh
start_xvfb

cd "$build"
ctest --output-on-failure -j2 --timeout 600 "$@"

# Extra checks that are not ctest tests (a short fuzz run, for instance), one script each.
cd ..
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra" "$build"
done
