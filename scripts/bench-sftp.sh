#!/usr/bin/env bash
# SFTP transfer speed of our transfer code (tools/sftp-copy) against OpenSSH's sftp on simulated
# boards (loopback and a 20 ms-each-way link): see bench/sftp/run.sh.
# Usage: scripts/bench-sftp.sh [MiB, default 256] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORVANEX_BENCH_BUILD:-build-bench-sftp}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANEX_BUILD_TESTS=OFF -DKORVANEX_BUILD_GUI=OFF \
  -DKORVANEX_ONLY="text;platform;transport;remote" >/dev/null
cmake --build "$build" --target sftp-copy
bash bench/sftp/run.sh "$build/bin/sftp-copy" "$@"
