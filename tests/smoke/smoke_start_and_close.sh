#!/usr/bin/env bash
# Smoke test of the real executable: copy it with its catalogs and images into a fresh program
# directory, start it under the current X display, wait for the main window, check the files a
# first start creates, close the window through a WM_DELETE_WINDOW message and require the process
# to end within a few seconds.
set -euo pipefail
exe=$1 program_dir=$2 closer=$3
work=$(mktemp -d)
trap 'kill -9 ${pid:-0} 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$exe" "$work/Korvanex"
for sub in locale images; do
  [ -d "$program_dir/$sub" ] && cp -r "$program_dir/$sub" "$work/"
done

fail() { echo "FAIL: $*"; exit 1; }

"$work/Korvanex" >"$work/console.out" 2>&1 &
pid=$!
win=""
for _ in $(seq 1 100); do
  win=$(xdotool search --all --onlyvisible --pid $pid --name '^Korvanex_V1\.1\.0$' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  kill -0 $pid 2>/dev/null || fail "the program ended before showing its window: $(cat "$work/console.out")"
  sleep 0.1
done
[ -n "$win" ] || fail "no main window within 10 s"

# config.ini as a first start creates it: one section, one empty key, CR LF line ends.
[ -f "$work/config.ini" ] || fail "config.ini was not created"
expected=$(printf '[software]\r\nlanguagetab = \r\n\r\n' | od -c)
actual=$(od -c <"$work/config.ini")
[ "$expected" = "$actual" ] || fail "config.ini content: $(od -c "$work/config.ini")"

# One log pair for this run; standard output went to the output log, not the console.
std_log=$(ls "$work"/logs/software/std/*_run_std.log 2>/dev/null | head -n1)
err_log=$(ls "$work"/logs/software/err/*_run_err.log 2>/dev/null | head -n1)
[ -n "$std_log" ] || fail "no output log"
[ -n "$err_log" ] || fail "no error log"
grep -q 'main window shown' "$std_log" || fail "the output log lacks the start-up trace line"

"$closer" "$win"
for _ in $(seq 1 50); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $pid 2>/dev/null; then fail "the process did not end within 5 s of closing its window"; fi
wait $pid || fail "the process exited with status $?"
grep -q 'kill timer' "$std_log" || fail "the close handling did not run"
echo "smoke test passed: $(grep -o 'main window shown.*' "$std_log")"
