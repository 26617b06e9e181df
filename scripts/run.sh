#!/usr/bin/env bash
# Installs what is missing, builds VelmoraGUI and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$root/build" --target VelmoraGUI -j"$(nproc)"
exec "$root/build/app/VelmoraGUI"
