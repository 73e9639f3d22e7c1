#!/usr/bin/env bash
# Builds the terminal fuzz target with clang, ASan and UBSan, and runs it for a given time.
# Usage: scripts/fuzz.sh [SECONDS] [BUILD_DIR] [extra libFuzzer options...]
# The corpus lives in BUILD_DIR/fuzz-corpus (seeded from the replay fixtures); crashes are
# written to BUILD_DIR/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
shift $(( $# > 2 ? 2 : $# )) || true

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVANEX_FUZZ=ON -DKORVANEX_SANITIZE=ON -DKORVANEX_ONLY=terminal \
  -DKORVANEX_BUILD_TESTS=OFF -DKORVANEX_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target fuzz_terminal -j2

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
# Seeds: the first kilobytes of each recorded program output, prefixed with a size.
for f in tests/terminal/replays/*.out; do
  [ -e "$f" ] || continue
  seed="$corpus/seed-$(basename "$f" .out)"
  [ -e "$seed" ] || { printf '\x4e\x1e'; head -c 4096 "$f"; } > "$seed"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/bin/fuzz_terminal" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -dict=fuzz/terminal.dict -artifact_prefix="$artifacts/" \
  -print_final_stats=1 "$@" "$corpus"
