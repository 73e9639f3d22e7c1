#!/usr/bin/env bash
# Re-records the replay fixtures of the terminal tests: runs the programs under a 120x32 pty
# (record.py), renders each recording's final screen with libvterm as the independent
# reference (vterm_screen.c) and shows where our own vt-replay disagrees, for inspection.
# Needs the recorded programs and libvterm; installs what is missing (Debian).
# Usage: make_fixtures.sh [BUILD_DIR] [NAME...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:-$root/build-core}
shift || true
out=$root/tests/terminal/replays

pkgs=(bash vim less htop procps nano mc dialog tmux git libvterm-dev gcc python3)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gcc -O2 -o "$tmp/vterm_screen" "$here/vterm_screen.c" -lvterm
/usr/bin/python3 "$here/record.py" "$out" "$@"
for f in "$out"/*.out; do
  name=$(basename "$f" .out)
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  "$tmp/vterm_screen" --cols 120 --rows 32 "$f" > "$out/$name.screen"
  if [ -x "$build/bin/vt-replay" ]; then
    if ! "$build/bin/vt-replay" "$f" | diff -u "$out/$name.screen" - > "$tmp/diff"; then
      echo "== $name: vt-replay differs from libvterm"
      cat "$tmp/diff"
    fi
  fi
done
