#!/usr/bin/env bash
# Builds Korvanex (installing missing packages first) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANEX_BUILD_TESTS=OFF >/dev/null
cmake --build build --target Korvanex
exec build/bin/Korvanex "$@"
