#!/usr/bin/env bash
# A private OpenSSH server for the SSH transport tests and benchmarks, on 127.0.0.1 and a free
# port, with its own host keys, configuration and client keys under a folder of its own. It never
# touches the system's sshd or its configuration.
#
#   sshd_fixture.sh start DIR [sshd -o options...]   starts it; writes DIR/env (KEY=VALUE lines)
#   sshd_fixture.sh stop DIR                          stops the server and the agent, removes DIR
#
# Logins: as root, a dedicated test user with a random password is created (or reused) and the
# tests log in as that user; otherwise the current user logs in with keys only (sshd cannot check
# passwords without root), and env says PASSWORD= (empty).
set -euo pipefail

cmd=${1:?usage: sshd_fixture.sh start|stop DIR}
dir=${2:?usage: sshd_fixture.sh start|stop DIR}
shift 2

stop() {
  for f in "$dir/sshd.pid" "$dir/agent.pid"; do
    if [ -s "$f" ]; then
      pid=$(cat "$f")
      kill -CONT "$pid" 2>/dev/null || true   # a test may have frozen it
      kill "$pid" 2>/dev/null || true
      rm -f "$f"
    fi
  done
}

if [ "$cmd" = stop ]; then
  stop
  # Only a folder this script set up is removed.
  if [ -f "$dir/env" ] && [ -f "$dir/sshd_config" ]; then rm -rf "$dir"; fi
  exit 0
fi
[ "$cmd" = start ] || { echo "unknown command $cmd" >&2; exit 2; }

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
sshd_bin=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd_bin" ] || { echo "sshd not found (install openssh-server)" >&2; exit 1; }

ssh-keygen -q -t ed25519 -N '' -f "$dir/ssh_host_ed25519_key" -C fixture-host <<<y >/dev/null
ssh-keygen -q -t rsa -b 2048 -N '' -f "$dir/ssh_host_rsa_key" -C fixture-host <<<y >/dev/null
# Client keys: ed25519 without passphrase, RSA with one.
key_passphrase=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
ssh-keygen -q -t ed25519 -N '' -f "$dir/id_ed25519" -C fixture-client <<<y >/dev/null
ssh-keygen -q -t rsa -b 2048 -N "$key_passphrase" -f "$dir/id_rsa_pass" -C fixture-client <<<y >/dev/null
cat "$dir/id_ed25519.pub" "$dir/id_rsa_pass.pub" >"$dir/authorized_keys"
chmod 600 "$dir"/id_* "$dir"/ssh_host_*_key "$dir/authorized_keys"

password=""
if [ "$(id -u)" -eq 0 ]; then
  user=kvx_sshtest
  # Fixtures start in parallel (tests run side by side) and all log in as this user, so its
  # password is made once and kept in a file only root can read; a new one per start would
  # change it under a server another test is logging in to.
  state=/var/lib/korvanex-tests
  mkdir -p "$state" && chmod 700 "$state"
  exec 9>"$state/user.lock"
  flock 9
  set_password=false
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd -m -s /bin/bash "$user"
    set_password=true
  fi
  if [ ! -s "$state/$user.password" ]; then
    (umask 077 && head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$state/$user.password")
    set_password=true
  fi
  if $set_password; then echo "$user:$(cat "$state/$user.password")" | chpasswd; fi
  password=$(cat "$state/$user.password")
  flock -u 9
  exec 9>&-
  # sshd's privilege separation needs this directory; it is missing where sshd never ran.
  mkdir -p /run/sshd && chmod 755 /run/sshd
  chmod 755 "$dir"
  chmod 644 "$dir/authorized_keys"
else
  user=$(id -un)
fi

# The private server's configuration; the ssh client used by the benchmark gets its own too.
write_config() {
  cat >"$dir/sshd_config" <<CONF
Port $1
ListenAddress 127.0.0.1
HostKey $dir/ssh_host_ed25519_key
HostKey $dir/ssh_host_rsa_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin yes
PrintMotd no
PrintLastLog no
MaxStartups 100:30:200
MaxSessions 50
Subsystem sftp internal-sftp
LogLevel VERBOSE
CONF
}

port=""
for attempt in $(seq 1 30); do
  candidate=$(( 20000 + RANDOM % 40000 ))
  write_config "$candidate"
  "$sshd_bin" -D -e -f "$dir/sshd_config" "$@" >>"$dir/sshd.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 50); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
    sleep 0.1
  done
  if [ -n "$port" ]; then
    echo "$pid" >"$dir/sshd.pid"
    break
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
[ -n "$port" ] || { echo "could not start sshd; see $dir/sshd.log" >&2; tail -5 "$dir/sshd.log" >&2; exit 1; }

# An agent holding the ed25519 key, for the agent login test.
agent_sock="$dir/agent.sock"
rm -f "$agent_sock"
eval "$(ssh-agent -s -a "$agent_sock")" >/dev/null
echo "$SSH_AGENT_PID" >"$dir/agent.pid"
SSH_AUTH_SOCK=$agent_sock ssh-add -q "$dir/id_ed25519" 2>/dev/null

# The ssh client's own configuration for the benchmark's reference run.
cat >"$dir/ssh_client_config" <<CONF
Host fixture
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $dir/id_ed25519
  IdentitiesOnly yes
  UserKnownHostsFile $dir/client_known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
CONF
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$dir/ssh_host_ed25519_key.pub")" >"$dir/client_known_hosts"
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$dir/ssh_host_rsa_key.pub")" >>"$dir/client_known_hosts"

cat >"$dir/env" <<ENV
PORT=$port
USER=$user
PASSWORD=$password
KEY_ED25519=$dir/id_ed25519
KEY_RSA_PASS=$dir/id_rsa_pass
KEY_PASSPHRASE=$key_passphrase
HOST_KEY_ED25519=$dir/ssh_host_ed25519_key.pub
HOST_KEY_RSA=$dir/ssh_host_rsa_key.pub
AGENT_SOCK=$agent_sock
SSHD_PID=$(cat "$dir/sshd.pid")
SSH_CLIENT_CONFIG=$dir/ssh_client_config
ENV
echo "$port"
