#!/usr/bin/env bash
# Runs leak_on_purpose (a sanitizer build's program that leaks two blocks of ours after using
# fontconfig and pango, one of them inside a GLib callback) and passes only when LeakSanitizer
# reports both blocks, by size and by the function that allocated them, the program ends with
# LeakSanitizer's failure, and toolkit leaks were suppressed in the same run. The environment is
# the caller's, so settings that would hide our leaks in a test run (detect_leaks=0, a suppression
# that matches too much) fail here as well.
# Usage: expect_leak_report.sh PROGRAM
set -uo pipefail
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$program" >"$out" 2>&1
status=$?

fail() {
  echo "FAIL: $*"
  echo "---- output of $program (exit status $status)"
  cat "$out"
  exit 1
}

[ "$status" -ne 0 ] || fail "the program ended with success; LeakSanitizer did not fail it"
grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$out" || fail "no LeakSanitizer report"
for bytes in 4242 2424; do
  grep -A3 "Direct leak of $bytes byte(s) in 1 object(s)" "$out" | grep -q korvanex_block_we_forget ||
    fail "our $bytes-byte block is not reported with the function that allocated it"
done
# The toolkit's own blocks stay suppressed: none of its libraries appears in a reported stack...
if grep -E '^ +#[0-9]+ .*lib(fontconfig|pango)' "$out" >/dev/null; then
  fail "a toolkit leak is reported; lsan_toolkit.supp is not in effect"
fi
# ...and they were there to suppress: the run had toolkit leaks beside ours.
sed -n '/Suppressions used/,/^---/p' "$out" | grep -Eq 'lib(fontconfig|pango)' ||
  fail "no toolkit leak was suppressed in this run; the check no longer puts our leaks among the toolkit's"
echo "LeakSanitizer reported our blocks:"
grep -A2 -E 'Direct leak of (4242|2424) byte' "$out"
sed -n '/Suppressions used/,/^---/p' "$out"
