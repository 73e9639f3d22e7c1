#!/usr/bin/env bash
# Screenshots of the terminal canvas under a private Xvfb display: a test pattern of every
# attribute and character kind, and the recorded output of real programs (vim, htop, mc,
# dialog, tmux, git log, ls --color ...). Recordings come from tests/terminal/replays when it
# holds any, otherwise they are made with tests/terminal/recorder/record.py.
#
#   scripts/screenshot-canvas.sh [BUILD_DIR] [OUT_DIR]
# Screenshots go to OUT_DIR (default BUILD_DIR/screenshots), one PNG per recording, taken of
# the whole X screen with ImageMagick's import, plus NAME.canvas.png painted by the canvas into
# a memory bitmap.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-canvas}
out=${2:-$build/screenshots}
mkdir -p "$out"

if [ ! -x "$build/bin/canvas_shot" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target canvas_shot -j2
fi

source scripts/xvfb.sh
start_xvfb

replays=tests/terminal/replays
if ! ls "$replays"/*.out >/dev/null 2>&1; then
  replays=$out/recordings
  mkdir -p "$replays"
  if ! ls "$replays"/*.out >/dev/null 2>&1; then
    python3 tests/terminal/recorder/record.py "$replays"
  fi
fi

shot() {  # name, canvas_shot arguments...
  local name=$1
  shift
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$build/bin/canvas_shot" --hold 4 --png "$out/$name.canvas.png" "$@" >"$fifo" 2>/dev/null &
  local pid=$!
  while read -r line; do
    case $line in
      ready) break ;;
      *) echo "$name: $line" ;;
    esac
  done <"$fifo"
  import -window root -crop 1400x900+0+0 "$out/$name.png"
  wait "$pid" || true
  rm -f "$fifo"
  echo "$out/$name.png"
}

shot pattern --pattern
shot pattern-unfocused --pattern --unfocused --select 2,6,3,20
for f in "$replays"/*.out; do
  name=$(basename "$f" .out)
  shot "$name" "$f"
done
# The find bar over a listing.
first=$(ls "$replays"/*.out | head -1)
shot find --find e "$first"
