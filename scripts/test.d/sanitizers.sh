#!/usr/bin/env bash
# Every test once more in an AddressSanitizer + UndefinedBehaviorSanitizer build (KORVANEX_SANITIZE)
# in a build folder beside the test build given as $1. A memory error, undefined behaviour or a
# leak of ours fails the test that met it; the toolkit's own leaks are suppressed inside the
# programs (tests/sanitizer/lsan_toolkit.supp).
#
# Off unless KORVANEX_CI_SANITIZE=1: the instrumented build of everything and the slower tests
# add a large part of the CI time on a two-core machine (see the note in the commit that added
# this), and the lead decides when CI pays for it.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${KORVANEX_CI_SANITIZE:-0}" != 1 ]; then
  echo "sanitizer run skipped (KORVANEX_CI_SANITIZE=1 runs it)"
  exit 0
fi
test_build=${1:-build-test}
build="${test_build}-asan"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANEX_BUILD_TESTS=ON \
  -DKORVANEX_SANITIZE=ON >/dev/null
cmake --build "$build"
# The caller (scripts/test.sh) already runs a private X server for the GUI tests.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j2 --timeout 1200
