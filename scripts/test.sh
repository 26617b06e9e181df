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
ctest_status=0
ctest --output-on-failure -j"$(nproc)" --timeout 600 | tee "$build/ctest.log" || ctest_status=$?
# The readers of network bytes (the protocol library and the device layer on it), fuzzed
# for about 30 s in all.
"$root/fuzz/run.sh" 30
# The Debian package, from a release build of its own (build-package/).
package_status=0
"$root/tests/package/check-package.sh" | tee "$build/package.log" || package_status=$?
# ctest's summary and the package checks', added up as the last line now that all have spoken.
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$build/ctest.log" ||
  echo "0% tests passed, 1 tests failed out of 1")
failed=$(echo "$summary" | sed -E 's/.*passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/')
total=$(echo "$summary" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
package=$(grep -E '^package: [0-9]+ passed, [0-9]+ failed$' "$build/package.log" || echo "package: 0 passed, 1 failed")
package_passed=$(echo "$package" | sed -E 's/package: ([0-9]+) passed.*/\1/')
package_failed=$(echo "$package" | sed -E 's/.*passed, ([0-9]+) failed/\1/')
echo "tests: $((total - failed + package_passed)) passed, $((failed + package_failed)) failed"
[ "$ctest_status" = 0 ] && [ "$package_status" = 0 ]
