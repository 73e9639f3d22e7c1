#!/usr/bin/env bash
# Every test once more in an AddressSanitizer + UndefinedBehaviorSanitizer build (KORVANEX_SANITIZE)
# in a build folder beside the test build given as $1. A memory error, undefined behaviour or a
# leak of ours fails the test that met it; the toolkit's own leaks are suppressed inside the
# programs (tests/sanitizer/lsan_toolkit.supp), and sanitizer_reports_our_leak checks that a leak
# of ours is still reported beside them.
#
# KORVANEX_CI_SANITIZE chooses the suites: 1 runs every suite, headless runs the suites that need
# no window (the GUI layer, its tests and the smoke test stay out of the build: 57 of the 185
# compilations, the heaviest ones), 0 skips the step. Unset, it is 1 in CI (CI=true): on two
# cores the instrumented build takes about 9 minutes and its tests about 5 (the GUI suite starts
# first and the headless ones share the other core), so a whole fresh-clone CI run stays near
# half an hour, well within its 90-minute limit. A developer's `bash scripts/test.sh` skips the
# step unless asked.
set -euo pipefail
cd "$(dirname "$0")/../.."
mode=${KORVANEX_CI_SANITIZE:-}
if [ -z "$mode" ]; then
  [ "${CI:-}" = true ] && mode=1 || mode=0
fi
case "$mode" in
  1) layers="" ;;
  headless) layers="platform;terminal;transport;remote;app" ;;
  0)
    echo "sanitizer run skipped (KORVANEX_CI_SANITIZE=1 runs every suite, =headless those without a window; CI runs every suite)"
    exit 0
    ;;
  *)
    echo "KORVANEX_CI_SANITIZE=$mode: expected 1, headless or 0" >&2
    exit 2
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
