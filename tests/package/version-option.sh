#!/usr/bin/env bash
# VelmoraGUI --version prints the name and version and exits 0 before anything else:
# with no display to open, and beside a running copy that holds the single-instance lock.
#   version-option.sh <VelmoraGUI> <hold_instance_lock> <version>
set -euo pipefail
program=$1
hold_lock=$2
version=$3
unset DISPLAY WAYLAND_DISPLAY

expect_version() {
  local said
  said=$("$program" --version </dev/null) || { echo "FAILED: --version exited with $?"; exit 1; }
  [ "$said" = "VelmoraGUI $version" ] || { echo "FAILED: --version printed '$said'"; exit 1; }
}

expect_version
if [ -e "$HOME/AppNameMutex" ]; then
  echo "FAILED: --version took the single-instance lock"
  exit 1
fi

coproc running_copy { "$hold_lock"; }
read -r line <&"${running_copy[0]}"
[ "$line" = locked ] || { echo "FAILED: the lock could not be taken for the running copy"; exit 1; }
expect_version
exec {running_copy[1]}>&-
wait "$running_copy_PID"
echo "PASSED"
