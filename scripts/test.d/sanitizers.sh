#!/usr/bin/env bash
# Every test once more in an AddressSanitizer + UndefinedBehaviorSanitizer build (KORVANEX_SANITIZE)
# in a build folder beside the test build given as $1. A memory error, undefined behaviour or a
# leak of ours fails the test that met it; the toolkit's own leaks are suppressed inside the
# programs (tests/sanitizer/lsan_toolkit.supp), and sanitizer_reports_our_leak checks that a leak
# of ours is still reported beside them.
#
# Off unless KORVANEX_CI_SANITIZE asks for it: 1 runs every suite, headless runs the suites that
# need no window (the GUI layer, its tests and the smoke test stay out of the build: 57 of the 185
# compilations, the heaviest ones). Not on in CI until a whole CI run with it has been timed on a
# two-core machine and ends well within the limit; the lead decides when CI pays for it.
set -euo pipefail
cd "$(dirname "$0")/../.."
case "${KORVANEX_CI_SANITIZE:-0}" in
  1) layers="" ;;
  headless) layers="platform;terminal;transport;remote;app" ;;
  *)
    echo "sanitizer run skipped (KORVANEX_CI_SANITIZE=1 runs every suite, =headless those without a window)"
    exit 0
    ;;
esac
test_build=${1:-build-test}
build="${test_build}-asan"
started=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANEX_BUILD_TESTS=ON \
  -DKORVANEX_SANITIZE=ON "-DKORVANEX_ONLY=$layers" >/dev/null
# Only what the tests run: the tools they do not use add build time and no test.
cmake --build "$build" --target korvanex_test_programs
built=$(date +%s)
# The caller (scripts/test.sh) already runs a private X server for the GUI tests.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
status=0
ctest --output-on-failure -j2 --timeout 1200 || status=$?
echo "sanitizer run: build $(( (built - started) / 60 )) min, tests $(( ($(date +%s) - built) / 60 )) min"
exit $status
