#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Exits non-zero if anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
# As root (CI), the network-namespace tests must run rather than skip.
if [ "$(id -u)" = 0 ]; then export VELMORA_REQUIRE_NETNS=1; fi
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600 | tee "$build/ctest.log"
# The protocol library's readers of network bytes, fuzzed for about 30 s in all.
"$root/fuzz/run.sh" 30
# ctest's own summary, repeated as the last line now that the fuzzers have spoken.
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$build/ctest.log")
failed=$(echo "$summary" | sed -E 's/.*passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/')
total=$(echo "$summary" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
echo "ctest: $((total - failed)) passed, $failed failed"
