#!/bin/sh
# Runs a test program in a private D-Bus session with a private home, so the user's own keyring
# is never touched. MODE:
#   keyring  gnome-keyring's Secret Service, its login keyring created and unlocked with a password
#   none     a session bus on which no Secret Service exists (nothing can be activated)
#   nobus    no session bus at all
#   silent   a Secret Service name owned by a process that never answers
# The program learns the mode from KORVANEX_SECRET_SERVICE.
set -eu
mode=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
export KORVANEX_SECRET_SERVICE="$mode"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

# Waits until a bus name has an owner (the daemons register theirs after they are started).
wait_for_name='
  for i in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.1
  done'

# A session bus configuration without service folders, so no Secret Service can be activated.
cat > "$tmp/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/run</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

case "$mode" in
  keyring)
    dbus-run-session --config-file="$tmp/session.conf" -- sh -c '
      printf "%s" "keyring unlock password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      '"$wait_for_name"'
      "$@"' sh "$@"
    ;;
  none)
    dbus-run-session --config-file="$tmp/session.conf" -- "$@"
    ;;
  nobus)
    "$@"
    ;;
  silent)
    dbus-run-session --config-file="$tmp/session.conf" -- sh -c '
      /usr/bin/python3 -c "
import dbus, sys, time
bus = dbus.SessionBus()
bus.request_name(\"org.freedesktop.secrets\")
time.sleep(600)
" &
      silent=$!
      '"$wait_for_name"'
      "$@"; rc=$?
      kill $silent
      exit $rc' "$tmp" "$@"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
