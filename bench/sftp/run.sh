#!/usr/bin/env bash
# SFTP transfer speed of tools/sftp-copy (the SFTP browser's transfer code) against OpenSSH's sftp
# on the same simulated board, in the same run, each figure the best of ROUNDS:
#   one 256 MiB file down and up on loopback, the same through a 20 ms-each-way link
#   (board-sim --latency-ms 20), and 2,000 files of 4 KiB in 50 folders down and up (-r).
# Prints one line per case: seconds of ours, of OpenSSH, and the ratio (OpenSSH time / ours,
# above 1 means ours is faster).
# Usage: bench/sftp/run.sh SFTP_COPY [MiB, default 256] [ROUNDS, default 3]
set -euo pipefail
tool=$(readlink -f "$1")
mib=${2:-256}
rounds=${3:-3}
board_sim=${KORVANEX_BOARD_SIM:-$(dirname "$0")/../../../shared/board-sim/board-sim}
work=$(mktemp -d /tmp/kvx-bench-sftp-XXXXXX)
boards=()
cleanup() {
  for b in "${boards[@]}"; do "$board_sim" ssh stop "$b" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
# Runs a command ROUNDS times, prints the best time in seconds.
best() {
  local best_t=""
  for _ in $(seq "$rounds"); do
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    t1=$(now)
    best_t=$(echo "$t0 $t1 ${best_t:-1e9}" | awk '{d=$2-$1; print (d<$3)?d:$3}')
  done
  echo "$best_t"
}
report() {  # name ours theirs
  awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-34s ours %7.2f s  openssh %7.2f s  ratio %5.2fx\n", n, a, b, b / a }'
}

start_board() {  # dir [options]
  local d=$1; shift
  "$board_sim" ssh start "$d" --kind debian "$@" >/dev/null
  boards+=("$d")
}

mkdir -p "$work/local/tree"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/local/big.bin"
for d in $(seq 1 50); do
  mkdir -p "$work/local/tree/d$d"
  for f in $(seq 1 40); do head -c 4096 /dev/urandom >"$work/local/tree/d$d/f$f"; done
done

run_cases() {  # board-dir label
  local b=$1 label=$2
  # shellcheck disable=SC1091
  . "$b/env.sh"
  local ours=("$tool" -P "$PORT" -i "$KEY" --known-hosts "$KNOWN_HOSTS" "$USER@$HOST")
  local theirs=(sftp -q -P "$PORT" -i "$KEY" -o UserKnownHostsFile="$KNOWN_HOSTS" -o StrictHostKeyChecking=yes -b -)
  openssh() { printf '%s\n' "$1" | "${theirs[@]}" "$USER@$HOST"; }
  local r=/home/$USER
  "${ours[@]}" put "$work/local/big.bin" "$r/big.bin" 2>/dev/null
  local a b
  a=$(best "${ours[@]}" get "$r/big.bin" "$work/down.bin")
  b=$(best openssh "get $r/big.bin $work/down.bin")
  report "$mib MiB download$label" "$a" "$b"
  a=$(best "${ours[@]}" put "$work/local/big.bin" "$r/up.bin")
  b=$(best openssh "put $work/local/big.bin $r/up.bin")
  report "$mib MiB upload$label" "$a" "$b"
}

start_board "$work/lo"
run_cases "$work/lo" " (loopback)"
. "$work/lo/env.sh"
ours=("$tool" -P "$PORT" -i "$KEY" --known-hosts "$KNOWN_HOSTS" "$USER@$HOST")
theirs=(sftp -q -P "$PORT" -i "$KEY" -o UserKnownHostsFile="$KNOWN_HOSTS" -o StrictHostKeyChecking=yes -b -)
r=/home/$USER
"${ours[@]}" put "$work/local/tree" "$r/" 2>/dev/null
rm -rf "$work/dl" "$work/dl2" && mkdir -p "$work/dl" "$work/dl2"
a=$(best "${ours[@]}" get "$r/tree" "$work/dl")
b=$(best sh -c "printf 'get -r $r/tree $work/dl2/\n' | ${theirs[*]} $USER@$HOST")
report "2000 x 4 KiB download (-r)" "$a" "$b"
a=$(best "${ours[@]}" put "$work/local/tree" "$r/up_ours")
b=$(best sh -c "printf 'put -r $work/local/tree $r/up_theirs\n' | ${theirs[*]} $USER@$HOST")
report "2000 x 4 KiB upload (-r)" "$a" "$b"

start_board "$work/slow" --latency-ms 20
run_cases "$work/slow" " (20 ms each way)"
