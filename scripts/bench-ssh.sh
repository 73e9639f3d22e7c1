#!/usr/bin/env bash
# SSH transport benchmarks: receive throughput and key echo latency of SSHSession against
# OpenSSH's client, on a private sshd started for the run (the test fixture) on loopback.
# Throughput is measured twice, like against like: the transport alone (a shell without a pty
# against `ssh host cat`) and the terminal page's path (the shell's pty against `ssh -tt`).
# Usage: scripts/bench-ssh.sh [size-in-MiB, default 256]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-256}
bash scripts/deps.sh test
build=${KORVANEX_BENCH_BUILD:-build-bench-ssh}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANEX_BUILD_BENCH=ON \
  -DKORVANEX_BUILD_TESTS=OFF -DKORVANEX_BUILD_GUI=OFF -DKORVANEX_ONLY="platform;transport" >/dev/null
cmake --build "$build" --target bench_ssh_throughput

fixture=$(mktemp -d /tmp/kvx-bench-ssh-XXXXXX)
cleanup() {
  bash tests/transport/ssh/sshd_fixture.sh stop "$fixture" || true
  rm -rf "$fixture"
}
trap cleanup EXIT
bash tests/transport/ssh/sshd_fixture.sh start "$fixture" >/dev/null
# Text content (base64 of random bytes, no line ends) so that decoding stays on its common path.
head -c $((size_mib * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 0 | head -c $((size_mib * 1024 * 1024)) >"$fixture/data.txt"
chmod 644 "$fixture/data.txt"
"$build/bin/bench_ssh_throughput" "$fixture" "$fixture/data.txt"
