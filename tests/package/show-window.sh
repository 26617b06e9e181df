#!/usr/bin/env bash
# Starts the program unpacked under <root> on the current (private) X server and checks
# that its main window appears, mapped, with its title, its icon and the window class
# that the desktop entry names. Ends the program afterwards.
#   show-window.sh <root> <window class>
set -uo pipefail
root=$1
wm_class=$2

"$root/usr/bin/VelmoraGUI" >"$HOME/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT

# The program's mapped top-level window, found by its process id; waits up to 30 s.
window=
for _ in $(seq 150); do
  for candidate in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    if xprop -id "$candidate" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" &&
       xwininfo -id "$candidate" | grep -q 'Map State: IsViewable'; then
      window=$candidate
    fi
  done
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended:"; cat "$HOME/program.log"; exit 1; }
  sleep 0.2
done
[ -n "$window" ] || { echo "no window of the program appeared"; cat "$HOME/program.log"; exit 1; }

status=0
properties=$(xprop -id "$window" WM_NAME WM_CLASS _NET_WM_ICON)
echo "$properties" | grep -q '^WM_NAME(STRING) = "VelmoraGUI"$' || { echo "title:"; status=1; }
echo "$properties" | grep -q "^WM_CLASS(STRING) = \"VelmoraGUI\", \"$wm_class\"\$" ||
  { echo "window class is not the desktop entry's $wm_class:"; status=1; }
echo "$properties" | grep -q '^_NET_WM_ICON(CARDINAL) = .*Icon (16 x 16)' || { echo "no 16 x 16 icon:"; status=1; }
[ "$status" = 0 ] || echo "$properties" | head -8
exit $status
