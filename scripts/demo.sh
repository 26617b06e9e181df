#!/usr/bin/env bash
# Starts a handful of simulated converters and VelmoraGUI together inside a private
# network namespace, so that Search and Add IP find devices without any hardware.
# Needs root (it makes the namespace); run it as `sudo -E scripts/demo.sh` so that the
# program still reaches your display. Everything is removed when the window closes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${VELMORA_DEMO_INSIDE:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "demo.sh makes a private network namespace and needs root: sudo -E $0" >&2
    exit 1
  fi
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF >/dev/null
  cmake --build "$root/build" --target VelmoraGUI velmora-sim -j"$(nproc)"
  # Nothing below can reach the machine's own network.
  exec env VELMORA_DEMO_INSIDE=1 unshare -n -- "$0" "$@"
fi

peer="velmora-demo-$$"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  ip netns del "$peer" 2>/dev/null || true
}
trap cleanup EXIT

ip link set lo up
ip netns add "$peer"
ip link add demo0 type veth peer name demo1
ip link set demo1 netns "$peer"
ip addr add 203.0.113.1/24 dev demo0
ip link set demo0 up
ip -n "$peer" addr add 203.0.113.2/24 dev demo1
ip -n "$peer" link set demo1 up
ip -n "$peer" link set lo up
# The first three devices carry serial bytes on their own addresses (a loopback plug on each).
for host in 21 22 23; do
  ip -n "$peer" addr add "203.0.113.$host/24" dev demo1
done

ip netns exec "$peer" "$root/build/tools/velmora-sim/velmora-sim" --quiet \
  --tcp-bind 203.0.113.2 --tcp-port 1982 --data own \
  --device "10001:name=Pump hall,model=VS-100,ip=203.0.113.21,baud=12" \
  --device "10002:name=Boiler room,model=VS-100,ip=203.0.113.22" \
  --device 10003:name=Gate,model=VS-200,ip=203.0.113.23,password=admin \
  --devices 3 --first-id 20001 > /tmp/velmora-demo-sim.log 2>&1 &
sim_pid=$!

cat <<TXT
Simulated converters are running on 203.0.113.0/24.
  Search finds all six of them.
  Add IP: 203.0.113.2, port 1982 (device 10001), 1983, 1984, ... one port per device.
  Select Pump hall, then Tools > Serial Terminal...: what you send comes back through
  the loopback plug on its serial port (115200 baud); Tools > Link Test... measures it.
Close the window to end the demo.
TXT
"$root/build/app/VelmoraGUI"
