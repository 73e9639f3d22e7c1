#!/usr/bin/env bash
# Checks an installation of Korvanex under a prefix (cmake --install, or the contents of the .deb)
# and starts it under the current X display the way a user of the installed program would:
#   check_install.sh PREFIX BUILD_PROGRAM_DIR VERSION CLOSER
# BUILD_PROGRAM_DIR is the build folder's bin/, whose catalogs and images the installation must
# carry; CLOSER is tests/smoke's x_close_window.
#
# The start runs with a program directory the user cannot write, as from /usr: as root the program
# runs as nobody (root may write anywhere), otherwise the installed program directory is made
# read-only. Then start-up must keep its files in $XDG_DATA_HOME/korvanex, say so in the first log
# line, read its catalog and images from the prefix, and write nothing into the prefix.
set -euo pipefail
prefix=$(realpath "$1") build_bin=$2 version=$3 closer=$4
program_dir=$prefix/lib/korvanex

fail() { echo "FAIL: $*"; exit 1; }

# --- Files ---
out=$(desktop-file-validate "$prefix/share/applications/korvanex.desktop" 2>&1) ||
  fail "desktop-file-validate: $out"
# Hints are advice; an error or a warning fails.
if grep -E 'error:|warning:' <<<"$out"; then fail "desktop entry"; fi
desktop=$prefix/share/applications/korvanex.desktop
for key in 'Name' 'Name\[zh_CN\]' 'Comment' 'Comment\[zh_CN\]' 'Exec' 'Icon'; do
  grep -q "^$key=" "$desktop" || fail "the desktop entry has no $key"
done
grep -q '^Categories=.*TerminalEmulator;' "$desktop" || fail "not a terminal emulator"
grep -q '^Categories=.*Network;' "$desktop" || fail "not a network tool"
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$prefix/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not a command in $prefix/bin"

for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  file "$png" | grep -q "PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"

[ "$(realpath "$prefix/bin/$exec_cmd")" = "$program_dir/Korvanex" ] ||
  fail "bin/$exec_cmd does not lead to the program directory's executable"
for rel in locale/zh_CN/LC_MESSAGES/Chinese.mo locale/en/LC_MESSAGES/English.mo; do
  [ -f "$program_dir/$rel" ] || fail "no $rel in the program directory"
done
for image in "$build_bin"/images/*; do
  [ -f "$program_dir/images/${image##*/}" ] || fail "images/${image##*/} was not installed"
done

# --- Start and close ---
work=$(mktemp -d)
chmod 755 "$work"
home=$work/home
mkdir -p "$home"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  chmod -R a-w "$program_dir"
fi
trap 'kill -9 ${pid:-0} 2>/dev/null || true; chmod -R u+w "$program_dir"; rm -rf "$work"' EXIT
"${run_as[@]}" xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY refuses the user the program runs as"
touch "$work/started"

# Start-up also looks for catalogs in the working folder; start from the user's home, as a menu does.
(cd "$home" && exec "${run_as[@]}" env HOME="$home" XDG_DATA_HOME="$home/data" \
  PATH="$prefix/bin:$PATH" "$exec_cmd") >"$work/console.out" 2>&1 &
pid=$!
title="^Korvanex_V${version//./\\.}\$"
win=""
for _ in $(seq 1 150); do
  win=$(xdotool search --all --onlyvisible --pid $pid --name "$title" 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  kill -0 $pid 2>/dev/null || fail "the program ended before showing its window: $(cat "$work/console.out")"
  sleep 0.1
done
[ -n "$win" ] || fail "no main window within 15 s: $(cat "$work/console.out")"

data=$home/data/korvanex
std_log=$(ls "$data"/logs/software/std/*_run_std.log 2>/dev/null | head -n1)
[ -n "$std_log" ] || fail "no output log in $data"
expected="Program directory $program_dir is not writable; settings, history and logs are kept in $data"
first=$(head -n1 "$std_log" | sed 's/^\[[^]]*\] //')
[ "$first" = "$expected" ] || fail "first log line: $first"
grep -q "catalog $program_dir/locale/.*\.mo\$" "$std_log" ||
  fail "the catalog was not read from the prefix: $(cat "$std_log")"
[ -f "$data/config.ini" ] || fail "config.ini was not created in $data"
# The window icon is the program's own images/Korvanex.ico; without it the window has none. Only
# the first icon's width and height are read (8 bytes): xprop prints nothing at all for an icon
# list longer than its default length limit, which the 256x256 image alone is when it comes first.
xprop -len 8 -id "$win" _NET_WM_ICON >"$work/icon.txt" 2>&1 || true
grep -q 'Icon (' "$work/icon.txt" || fail "the window has no icon: $(head -c 300 "$work/icon.txt")"

"$closer" "$win"
for _ in $(seq 1 50); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $pid 2>/dev/null; then fail "the process did not end within 5 s of closing its window"; fi
wait $pid || fail "the process exited with status $?"
written=$(find "$prefix" -newer "$work/started" 2>/dev/null)
[ -z "$written" ] || fail "the program wrote into the prefix: $written"
echo "installation under $prefix checked: $(grep -o 'main window shown.*' "$std_log")"
