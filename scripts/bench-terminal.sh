#!/usr/bin/env bash
# Builds and runs the terminal throughput benchmark against libvterm and libtsm (installed
# here if missing: they are needed by this benchmark only).
# Usage: scripts/bench-terminal.sh [--replay] [MB per workload] [rounds] [workload]
# --replay also times a whole vt-replay process on a file of each workload against libtsm fed
# in-process in the same round (KORVANEX_BENCH_REPLAY in the benchmark).
set -euo pipefail
replay=0
if [ "${1:-}" = "--replay" ]; then
  replay=1
  shift
fi
cd "$(dirname "$0")/.."
missing=()
for p in libvterm-dev libtsm-dev libicu-dev cmake ninja-build pkg-config; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
build=${KORVANEX_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANEX_BUILD_BENCH=ON \
  -DKORVANEX_ONLY=terminal -DKORVANEX_BUILD_TESTS=OFF -DKORVANEX_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target terminal_throughput vt-replay -j2
if [ "$replay" = 1 ]; then
  tool="$build/bin/vt-replay"
  [[ $tool = /* ]] || tool="$PWD/$tool"
  export KORVANEX_BENCH_REPLAY="$tool"
fi
"$build/bin/terminal_throughput" "$@"
