#!/usr/bin/env bash
# A one-minute fuzz run of the terminal core (ASan + UBSan), in a build folder beside the
# test build given as $1. Fails when the fuzzer finds a crash or a broken invariant.
set -euo pipefail
cd "$(dirname "$0")/../.."
test_build=${1:-build-test}
bash scripts/fuzz.sh 60 "${test_build}-fuzz"
