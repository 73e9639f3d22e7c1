#!/usr/bin/env bash
# Re-records the replay fixtures of the terminal tests: runs the programs under a 120x32 pty
# (record.py), renders each recording's final screen and its background colours with libvterm
# as the independent reference (vterm_screen.c: NAME.screen, NAME.bg) and shows where our own
# vt-replay disagrees, for inspection. With --render-only the recordings are kept as they are
# and only the references are rendered again from them.
# Needs the recorded programs and libvterm; installs what is missing (Debian).
# Usage: make_fixtures.sh [--render-only] [BUILD_DIR] [NAME...]
set -euo pipefail
render_only=0
if [ "${1:-}" = "--render-only" ]; then
  render_only=1
  shift
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:-$root/build-core}
shift || true
out=$root/tests/terminal/replays

pkgs=(libvterm-dev gcc)
[ "$render_only" = 1 ] || pkgs+=(bash vim less htop procps nano mc dialog tmux git python3)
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
[ "$render_only" = 1 ] || /usr/bin/python3 "$here/record.py" "$out" "$@"
for f in "$out"/*.out; do
  name=$(basename "$f" .out)
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  "$tmp/vterm_screen" --cols 120 --rows 32 "$f" > "$out/$name.screen"
  "$tmp/vterm_screen" --cols 120 --rows 32 --bg "$f" > "$out/$name.bg"
  if [ -x "$build/bin/vt-replay" ]; then
    if ! "$build/bin/vt-replay" "$f" | diff -u "$out/$name.screen" - > "$tmp/diff"; then
      echo "== $name: vt-replay differs from libvterm"
      cat "$tmp/diff"
    fi
  fi
done
