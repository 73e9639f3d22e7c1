#!/usr/bin/env bash
# Paint benchmark of the terminal canvas under a private Xvfb display: full-screen repaint time
# against the one-DrawText-per-row baseline, and frames per second during a flood.
#   scripts/bench-paint.sh [BUILD_DIR] [bench_paint arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DKORVANEX_BUILD_BENCH=ON -DKORVANEX_ONLY= -DKORVANEX_BUILD_GUI=ON >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANEX_BUILD_BENCH=ON -DKORVANEX_ONLY= -DKORVANEX_BUILD_GUI=ON >/dev/null
fi
cmake --build "$build" --target bench_paint -j2
source scripts/xvfb.sh
start_xvfb
"$build/bin/bench_paint" "$@" 2>/dev/null | grep -v "face_name"
