#!/usr/bin/env bash
# Runs a command that sees a /etc/resolv.conf naming only ADDRESS, in a mount namespace of
# its own, so that a test's host-name lookups go to a name server of the test's making and
# never to the machine's. Needs root; use inside run-isolated.sh --netns.
#   with-name-server.sh ADDRESS -- command args...
set -euo pipefail
address=$1
shift
[ "${1:-}" = -- ] && shift
conf=$(mktemp /tmp/velmora-resolv.XXXXXX)
trap 'rm -f "$conf"' EXIT
echo "nameserver $address" >"$conf"
chmod 644 "$conf"
unshare -m -- sh -c 'mount --bind "$1" /etc/resolv.conf && shift && exec env VELMORA_TEST_NAME_SERVER="$0" "$@"' \
  "$address" "$conf" "$@"
