#!/bin/bash
# Board-side CPU time per status record, on a simulated Debian board and a simulated BusyBox
# board, for three ways of getting a record once a second:
#   ps-free   the ps/free/df command run through `sh -lc` in a new channel per record
#             (the reference, measured in the same run)
#   ours      our probe in a new channel per record (what the pages and tools/board-status do)
#   stream    our probe as one long-lived command printing a record a second
# Channels are opened on one OpenSSH master connection, as the program opens them on its one
# connection, so connection set-up is not counted. The board's CPU time is the user and system
# time of every process under the board's supervisor (children that ended are counted through
# their parents), read from the host's /proc before and after; idle time over the same span is
# subtracted.
#
#   bench/board_status/run.sh [BUILD_DIR] [RECORDS]     (root; BUILD_DIR default build-test)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build-test}
N=${2:-20}
SIM=${KORVANEX_BOARD_SIM:-$(cd .. && pwd)/shared/board-sim/board-sim}
TOOL=$BUILD/bin/board-status
[ -x "$TOOL" ] || { echo "build board-status first" >&2; exit 2; }
WORK=$(mktemp -d)
trap 'for k in debian busybox; do "$SIM" ssh stop "$WORK/$k" >/dev/null 2>&1 || true; done; rm -rf "$WORK"' EXIT

REFERENCE='LANG=C sh -lc '\''printf "__CPU_SNAP1__\n"; grep "^cpu" /proc/stat; sleep 0.2; printf "\n__CPU_SNAP2__\n"; grep "^cpu" /proc/stat; printf "\n__MEM__\n"; free -m | awk "NR==2 {pct=(\$3/\$2)*100; printf \"total=%sMB used=%sMB free=%sMB available=%sMB percent=%.1f\\n\", \$2, \$3, \$4, \$7, pct}"; printf "\n__FS__\n"; df -hP -x tmpfs -x devtmpfs | tail -n +2; printf "\n__PROC__\n"; ps -eo pid,comm,%cpu,%mem --sort=-%cpu | head -n 21 | tail -n +2'\'''
OURS=$("$TOOL" --print-command)
STREAM=$("$TOOL" --print-stream-command "$N")

# Clock ticks used so far by every process below the supervisor.
board_ticks() {
  python3 - "$1" <<'PY'
import os, sys
root = int(sys.argv[1]); kids = {}; ticks = {}
for p in os.listdir('/proc'):
    if not p.isdigit(): continue
    try: s = open(f'/proc/{p}/stat').read()
    except OSError: continue
    f = s[s.rindex(')') + 2:].split()
    kids.setdefault(int(f[1]), []).append(int(p))
    ticks[int(p)] = sum(int(x) for x in f[11:15])
total, todo = 0, list(kids.get(root, []))
while todo:
    p = todo.pop(); total += ticks.get(p, 0); todo += kids.get(p, [])
print(total)
PY
}

HZ=$(getconf CLK_TCK)
for kind in debian busybox; do
  "$SIM" ssh start "$WORK/$kind" --kind "$kind" >/dev/null
  # shellcheck disable=SC1090
  . "$WORK/$kind/env.sh"
  SOCK=$WORK/$kind.sock
  SSH=(ssh -S "$SOCK" -p "$PORT" -i "$KEY" -o UserKnownHostsFile="$KNOWN_HOSTS" -o BatchMode=yes -T "$USER@$HOST")
  ssh -M -S "$SOCK" -fN -p "$PORT" -i "$KEY" -o UserKnownHostsFile="$KNOWN_HOSTS" -o BatchMode=yes "$USER@$HOST"
  sleep 1
  measure() {  # name, then the command that makes N records
    local before after start end
    before=$(board_ticks "$SUPERVISOR_PID"); start=$(date +%s.%N)
    "$@" >/dev/null
    after=$(board_ticks "$SUPERVISOR_PID"); end=$(date +%s.%N)
    echo "$(( after - before )) $(echo "$end - $start" | bc)"
  }
  # The channel's input stays open and silent, as the program keeps it.
  stream_once() { "${SSH[@]}" "$STREAM" < <(sleep 600); }
  per_channel() { for ((i = 0; i < N; i++)); do "${SSH[@]}" "$1" 2>/dev/null; sleep 0.5; done; }
  idle=$(measure sleep "$N"); idle_ticks=${idle% *}; idle_secs=${idle#* }
  for method in ps-free ours stream; do
    case $method in
      ps-free) r=$(measure per_channel "$REFERENCE") ;;
      ours) r=$(measure per_channel "$OURS") ;;
      stream) r=$(measure stream_once) ;;
    esac
    ticks=${r% *}; secs=${r#* }
    net=$(echo "$ticks - $idle_ticks * $secs / $idle_secs" | bc -l)
    printf '%-8s %-8s %6.2f ms CPU per record (%d ticks in %.1f s, idle %d ticks in %.1f s)\n' \
      "$kind" "$method" "$(echo "$net * 1000 / $HZ / $N" | bc -l)" "$ticks" "$secs" "$idle_ticks" "$idle_secs"
  done
  ssh -S "$SOCK" -O exit "$USER@$HOST" 2>/dev/null || true
  "$SIM" ssh stop "$WORK/$kind" >/dev/null
done
