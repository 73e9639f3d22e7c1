#!/usr/bin/env bash
# Key-to-paint latency of a Korvanex local-shell page and of xterm, both running /bin/sh under
# one private Xvfb, measured with key_latency (XTest key press to changed screen pixels).
# Usage: bench/key_latency/run.sh BUILD_DIR [KEYS]   (BUILD_DIR configured with
# -DKORVANEX_BUILD_BENCH=ON; key_latency and key_latency_host built there, which needs
# libxtst-dev). Needs xterm and xdotool. The machine's load moves the figures: compare runs
# made one after the other.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
keys=${2:-200}
source scripts/xvfb.sh
start_xvfb

"$build/bin/key_latency_host" > "$build/key_latency_host.log" 2>&1 &
host=$!
trap 'kill $host 2>/dev/null || true; kill ${xt:-} 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q ready "$build/key_latency_host.log" 2>/dev/null && break; sleep 0.2; done
win=$(xdotool search --onlyvisible --pid "$host" | head -1)
printf 'korvanex  '
"$build/bin/key_latency" "$win" "$keys"
kill $host; wait $host 2>/dev/null || true

xterm -geometry 100x25 -e /bin/sh &
xt=$!
sleep 1.5
win=$(xdotool search --onlyvisible --pid "$xt" | head -1)
printf 'xterm     '
"$build/bin/key_latency" "$win" "$keys"
