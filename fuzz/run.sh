#!/usr/bin/env bash
# Builds the fuzz targets of the protocol library, the device layer and velmora's profile
# reader with clang and libFuzzer (apart from the gcc test build) and runs each for a bounded
# time on the seed corpus kept here.
#   fuzz/run.sh [seconds in all, default 30]
# Exits non-zero on the first crash; the crashing input is left in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
total=${1:-30}
targets=(datagram tcp_frame decoders device_answers profile link_check)
per_target=$(( total / ${#targets[@]} ))
mkdir -p "$build"

flags=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root/protocol")
# The library is compiled once and linked into every target.
cd "$build"
clang++ "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$root"/protocol/*.cpp
# The device layer and its translations run on wxBase. They go into an archive, so that
# the protocol's own targets take nothing of them; the profile reader is among them.
read -ra wx_flags <<<"$(wx-config --cxxflags base) -I$root/device -I$root/i18n"
mkdir -p "$build/device"
(cd "$build/device" && clang++ "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" "${wx_flags[@]}" \
  -c "$root"/device/*.cpp "$root"/i18n/*.cpp)
ar rcs "$build/libdevice.a" "$build"/device/*.o
read -ra wx_libs <<<"$(wx-config --libs base)"
for target in "${targets[@]}"; do
  clang++ "${flags[@]}" "${wx_flags[@]}" "$root/fuzz/$target.cpp" "$build"/*.o "$build/libdevice.a" \
    "${wx_libs[@]}" -o "$build/$target"
done

for target in "${targets[@]}"; do
  # New inputs go to a scratch directory; the kept corpus stays as it is.
  scratch="$build/corpus-$target"
  mkdir -p "$scratch"
  echo "fuzzing $target for ${per_target}s"
  "./$target" -max_total_time="$per_target" -max_len=4096 -print_final_stats=1 \
    "$scratch" "$root/fuzz/corpus/$target" 2>"$build/$target.log" || {
    tail -40 "$build/$target.log" >&2
    echo "FAILED: fuzz target $target crashed" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$build/$target.log" || true
done
