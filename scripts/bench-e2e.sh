#!/usr/bin/env bash
# End-to-end output speed: `cat` of a 20 MB text file (plain and coloured lines) in a Korvanex
# local-shell page and SSH page, and in xterm and alacritty, all under one private Xvfb in one run.
# Prints each time and Korvanex's ratio (time / alacritty's time; <= 1.0 is the goal).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
for p in xterm alacritty bc; do
  dpkg-query -W -f='${Status}' $p 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $p >/dev/null
done
build=build-bench
# Every layer and the GUI: a folder last configured by another benchmark may have left them out.
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANEX_BUILD_BENCH=ON -DKORVANEX_ONLY= -DKORVANEX_BUILD_GUI=ON >/dev/null
cmake --build $build --target bench_e2e
source scripts/xvfb.sh
start_xvfb

work=$(mktemp -d)
server="$work/sshd"
cleanup() { bash tests/transport/ssh/sshd_fixture.sh stop "$server" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap 'cleanup; kill $XVFB_PID 2>/dev/null || true' EXIT

file="$work/flood.txt"
python3 - "$file" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    i, size = 0, 0
    while size < 20_000_000:
        if i % 3 == 0:
            line = f"\x1b[1;32m{i:08d}\x1b[0m \x1b[34mdrwxr-xr-x\x1b[0m root root \x1b[33m4096\x1b[0m Dec 15 file-{i}.txt\n"
        else:
            line = f"{i:08d} the quick brown fox jumps over the lazy dog, line of plain text number {i}\n"
        f.write(line); size += len(line); i += 1
PY
echo "file: $(du -m "$file" | cut -f1) MB"

ssh_args=()
if bash tests/transport/ssh/sshd_fixture.sh start "$server" >/dev/null 2>&1; then
  # shellcheck disable=SC1091
  source <(sed 's/^/S_/' "$server/env")
  chmod 755 "$work"; chmod 644 "$file"
  ssh_args=(ssh 127.0.0.1 "$S_PORT" "$S_USER" "$S_KEY_ED25519")
fi

# KORVANEX_BENCH_BUILD_LOAD=1: the pages' floods run beside a parallel build of this project
# (a fresh Release tree, one job per core), in a session of its own as a build started from
# another terminal window or from a page's shell would be; =same keeps it in this script's
# session (and so, with the kernel's autogroups, in the benchmark's scheduling group).
load=${KORVANEX_BENCH_BUILD_LOAD:-}
load_pid=
stop_load() {
  [ -n "$load_pid" ] || return 0
  kill -- "-$load_pid" 2>/dev/null || kill "$load_pid" 2>/dev/null || true
  wait "$load_pid" 2>/dev/null || true
  load_pid=
}
if [ -n "$load" ] && [ "$load" != 0 ]; then
  cmake -S . -B "$work/load-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANEX_BUILD_TESTS=ON >/dev/null
  # On every core of the machine, whatever cores the benchmark itself was given.
  jobs=$(nproc --all)
  all_cores=(taskset -c "0-$((jobs - 1))")
  if [ "$load" = same ]; then
    set -m  # its own process group (to stop it), still in this session
    "${all_cores[@]}" cmake --build "$work/load-build" -j"$jobs" >/dev/null 2>&1 </dev/null &
    set +m
  else
    setsid "${all_cores[@]}" cmake --build "$work/load-build" -j"$jobs" >/dev/null 2>&1 </dev/null &
  fi
  load_pid=$!
  trap 'stop_load; cleanup; kill $XVFB_PID 2>/dev/null || true' EXIT
  # Until the compilers have the cores.
  for _ in $(seq 60); do [ "$(pgrep -c -x cc1plus || true)" -ge "$jobs" ] && break; sleep 0.5; done
  echo "load: cmake --build -j$jobs of a fresh tree ($([ "$load" = same ] && echo "this session" || echo "a session of its own")), $(pgrep -c -x cc1plus || true) compilers running"
fi

"$build/bin/bench_e2e" "$file" "${ssh_args[@]}" | tee "$work/korvanex.txt"

if [ -n "$load_pid" ]; then
  if kill -0 "$load_pid" 2>/dev/null; then
    echo "load: still building when the pages were done"
  else
    echo "load: WARNING: the build ended before the pages were done; the stalls were not all measured under load"
  fi
  stop_load
fi

# Times a terminal running COMMAND and closing when it ends; prints the seconds, or nothing when
# the command inside failed (its status is written to a file, which the terminal does not pass on).
time_term() {
  local cmd=$1 t0 t1; shift
  rm -f "$work/rc"
  t0=$(date +%s.%N)
  timeout 300 "$@" -e sh -c "$cmd; echo \$? > '$work/rc'" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  if [ "$(cat "$work/rc" 2>/dev/null)" = 0 ]; then echo "$t1 - $t0" | bc -l; fi
}
show() {  # label seconds
  if [ -n "$2" ]; then printf '%-25s shown in %.2f s\n' "$1" "$2"; else printf '%-25s failed: not timed\n' "$1"; fi
}
xterm_=(xterm -geometry 160x48)
alacritty_=(alacritty -o window.dimensions.columns=160 -o window.dimensions.lines=48)
xt=$(time_term "cat '$file'" "${xterm_[@]}")
al=$(time_term "cat '$file'" "${alacritty_[@]}")
show xterm "$xt"
show alacritty "$al"
if [ ${#ssh_args[@]} -gt 0 ]; then
  # The fixture's client settings (its host key among them) belong to the host name "fixture".
  sshcmd="ssh -F '$S_SSH_CLIENT_CONFIG' -o ConnectTimeout=10 fixture cat '$file'"
  al_ssh=$(time_term "$sshcmd" "${alacritty_[@]}")
  xt_ssh=$(time_term "$sshcmd" "${xterm_[@]}")
  show "xterm ssh cat" "$xt_ssh"
  show "alacritty ssh cat" "$al_ssh"
fi
local_t=$(awk '/^local/ {print $4}' "$work/korvanex.txt")
ssh_t=$(awk '/^ssh/ {print $4}' "$work/korvanex.txt")
[ -n "$local_t" ] && [ -n "$al" ] && [ -n "$xt" ] &&
  printf 'ratio local page / alacritty: %.2f   / xterm: %.2f\n' "$(echo "$local_t / $al" | bc -l)" "$(echo "$local_t / $xt" | bc -l)"
[ -n "$ssh_t" ] && [ -n "${al_ssh:-}" ] && [ -n "${xt_ssh:-}" ] &&
  printf 'ratio ssh page / alacritty over ssh: %.2f   / xterm over ssh: %.2f\n' "$(echo "$ssh_t / $al_ssh" | bc -l)" \
    "$(echo "$ssh_t / $xt_ssh" | bc -l)"
exit 0
