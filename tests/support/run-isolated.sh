#!/usr/bin/env bash
# Runs one test command with its own temporary HOME, and optionally inside a private
# network namespace (--netns) and under a private X server (--xvfb) or Wayland compositor
# (--wayland: weston's headless backend).
#   run-isolated.sh [--netns] [--xvfb|--wayland] -- command args...
set -euo pipefail

netns=0
xvfb=0
wayland=0
while [ $# -gt 0 ]; do
  case "$1" in
    --netns) netns=1 ;;
    --xvfb) xvfb=1 ;;
    --wayland) wayland=1 ;;
    --) shift; break ;;
    *) echo "run-isolated.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

here=$(cd "$(dirname "$0")" && pwd)

if [ "$netns" = 1 ] && [ -z "${VELMORA_IN_NETNS:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
    if [ -n "${VELMORA_REQUIRE_NETNS:-}" ]; then
      echo "FAILED: a private network namespace is required here but cannot be made" >&2
      exit 1
    fi
    echo "SKIPPED: making a private network namespace needs root"
    exit 77
  fi
  # Everything below, the X server included, lives in the new namespace.
  exec env VELMORA_IN_NETNS=1 unshare -n -- "$0" $([ "$xvfb" = 1 ] && echo --xvfb) \
    $([ "$wayland" = 1 ] && echo --wayland) -- "$@"
fi
if [ -n "${VELMORA_IN_NETNS:-}" ]; then
  ip link set lo up
fi

work=$(mktemp -d /tmp/velmora-test.XXXXXX)
xvfb_pid=
weston_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME"
export XDG_CONFIG_HOME="$HOME/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The serial ports' lock files of the machine are not the tests' to write.
export VELMORA_UUCP_LOCK_DIR="$work/lock"
mkdir -p "$VELMORA_UUCP_LOCK_DIR"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

if [ "$xvfb" = 1 ]; then
  # -displayfd picks a free display itself, so parallel tests never race for one. Servers
  # started at the same moment share the file of the compiled keymap, and one may read it half
  # written by another and give up ("Failed to compile keymap"): a server that ended is
  # started again, three times at most. One still starting on a loaded machine is waited for,
  # up to 30 s.
  for attempt in 1 2 3; do
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 300); do
      { [ -s "$work/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; } && break
      sleep 0.1
    done
    [ -s "$work/display" ] && break
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
    echo "Xvfb did not start (attempt $attempt of 3):" >&2; cat "$work/xvfb.log" >&2
    sleep "0.$((RANDOM % 9 + 1))"
  done
  [ -s "$work/display" ] || exit 1
  export DISPLAY=":$(cat "$work/display")"
  export NO_AT_BRIDGE=1 GTK_A11Y=none GDK_BACKEND=x11
fi

if [ "$wayland" = 1 ]; then
  weston --backend=headless-backend.so --socket=wayland-test --idle-time=0 --no-config \
    >"$work/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/wayland-test" ] && break; sleep 0.1; done
  if [ ! -S "$XDG_RUNTIME_DIR/wayland-test" ]; then
    echo "weston did not start:" >&2; cat "$work/weston.log" >&2; exit 1
  fi
  unset DISPLAY
  export WAYLAND_DISPLAY=wayland-test GDK_BACKEND=wayland NO_AT_BRIDGE=1 GTK_A11Y=none
fi

"$@"
