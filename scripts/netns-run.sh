#!/usr/bin/env bash
# Runs a command inside a private network namespace with loopback up.
# Every 127.0.0.x address is then local and free (port 111 included), and
# nothing the command does reaches any other network.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: netns-run.sh command [args...]" >&2; exit 2; }
if [ -z "${ARBEL_IN_NETNS:-}" ]; then
  export ARBEL_IN_NETNS=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- "$0" "$@"
  else
    exec unshare -rn -- "$0" "$@"
  fi
fi
ip link set lo up
exec "$@"
