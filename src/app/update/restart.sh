#!/bin/sh
# restart.sh PID [ARGS...]: started by Korvanex after an update of the main program. Waits until
# process PID (the Korvanex that applied the update) has ended, at most 60 s, then starts Korvanex
# again from this folder with ARGS. That start installs the new executable the update left in temp/.
pid=$1
shift
dir=$(dirname "$0")
i=0
while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 600 ]; do
  sleep 0.1
  i=$((i + 1))
done
exec "$dir/Korvanex" "$@"
