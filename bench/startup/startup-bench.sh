#!/usr/bin/env bash
# Start-up figures of VelmoraGUI: time until the main window is mapped, CPU time spent by
# then, and resident memory (anonymous and file-backed) one second later. Each start runs
# under a private X server with a fresh HOME; as root also in a private network namespace.
# For an English and a Simplified Chinese window it prints the median of N starts for the
# program as it is, for the same program with GTK's OpenGL left on (GDK_GL set empty, which
# the program respects), and for a bare wxWidgets frame (BareFrame.cpp, built here with the
# same optimisation) in the same language, and their ratios. The bare frame is measured
# twice: showing one line of text in that language, which loads the fonts any window of the
# language needs (the reference of the goal), and drawing nothing at all.
#   bench/startup/startup-bench.sh [PATH/TO/VelmoraGUI] [N]
# Best with a Release build: cmake -B build-rel -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$root/build-rel/app/VelmoraGUI}
runs=${2:-5}
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }

if [ "$(id -u)" = 0 ] && [ -z "${VELMORA_BENCH_NETNS:-}" ]; then
  exec env VELMORA_BENCH_NETNS=1 unshare -n -- "$0" "$program" "$runs"
fi

work=$(mktemp -d /tmp/velmora-startup.XXXXXX)
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")" NO_AT_BRIDGE=1 GDK_BACKEND=x11
# The server names its display before it answers: a window started then finds none.
for _ in $(seq 100); do timeout 2 xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
# One locale for every start, in which gettext follows LANGUAGE as the program sets it.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES LANGUAGE
# shellcheck disable=SC2046
g++ -O2 -o "$work/bare-frame" "$root/bench/startup/BareFrame.cpp" $(wx-config --cxxflags --libs core,base)
ticks=$(getconf CLK_TCK)

# One start: prints "map_ms cpu_ms rss_kb anon_kb file_kb". The program starts in the
# language of `code`; a bare frame (`target`) shows `line`, if set.
start_once() {
  local home="$work/home.$RANDOM" pid t0 t1
  mkdir -p "$home"
  printf 'Language=%s\n' "$code" >"$home/.VelmoraGUI"
  t0=$(date +%s%N)
  HOME=$home env "$@" "${target:-$program}" ${line:+"$line"} >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1000); do
    # Bounded: xwininfo can wait for ever on a window that goes while it is being listed.
    timeout 2 xwininfo -root -tree 2>/dev/null | grep -q '"VelmoraGUI"' && break
    sleep 0.005
  done
  t1=$(date +%s%N)
  local cpu
  cpu=$(awk -v t="$ticks" '{print int(($14 + $15) * 1000 / t)}' "/proc/$pid/stat")
  sleep 1
  awk -v map=$(((t1 - t0) / 1000000)) -v cpu="$cpu" '
    /^VmRSS:/ {rss = $2} /^RssAnon:/ {anon = $2} /^RssFile:/ {file = $2}
    END {print map, cpu, rss, anon, file}' "/proc/$pid/status"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}

# Median of each column over `runs` starts.
measure() {
  local samples="$work/samples" i
  for _ in $(seq "$runs"); do start_once "$@"; done >"$samples"
  for i in 1 2 3 4 5; do
    cut -d' ' -f"$i" "$samples" | sort -n | sed -n "$(((runs + 1) / 2))p"
  done | paste -sd' '
}

row() { printf '%-30s %8d %8d %8.1f %8.1f %8.1f\n' "$1" "$2" "$3" "$(echo "$4/1024" | bc -l)" "$(echo "$5/1024" | bc -l)" "$(echo "$6/1024" | bc -l)"; }
ratio() { printf '%.2f' "$(echo "$1/$2" | bc -l)"; }

# A window in one language: its name, the stored language code, gettext's LANGUAGE as the
# program sets it, and the bare frame's line of text (the title of the device list).
window() {
  local name=$1 language=$3 gl_map gl_cpu gl_rss gl_anon gl_file map cpu rss anon file
  local code=$2 bare_map bare_cpu bare_rss bare_anon bare_file empty_map empty_cpu empty_rss empty_anon empty_file
  read -r gl_map gl_cpu gl_rss gl_anon gl_file < <(measure GDK_GL=)
  read -r map cpu rss anon file < <(measure)
  read -r bare_map bare_cpu bare_rss bare_anon bare_file < <(target=$work/bare-frame line=$4 measure LANGUAGE="$language")
  read -r empty_map empty_cpu empty_rss empty_anon empty_file < <(target=$work/bare-frame measure LANGUAGE="$language")
  printf '%-30s %8s %8s %8s %8s %8s\n' "$name, median of $runs" "map ms" "cpu ms" "RSS MB" "anon MB" "file MB"
  row "GTK OpenGL on (GDK_GL=)" "$gl_map" "$gl_cpu" "$gl_rss" "$gl_anon" "$gl_file"
  row "as shipped" "$map" "$cpu" "$rss" "$anon" "$file"
  row "bare frame, one line of text" "$bare_map" "$bare_cpu" "$bare_rss" "$bare_anon" "$bare_file"
  row "bare frame, nothing drawn" "$empty_map" "$empty_cpu" "$empty_rss" "$empty_anon" "$empty_file"
  echo "ratios as shipped / GL on:      map $(ratio "$map" "$gl_map")  cpu $(ratio "$cpu" "$gl_cpu")  RSS $(ratio "$rss" "$gl_rss")"
  echo "ratios as shipped / bare frame: cpu $(ratio "$cpu" "$bare_cpu")  RSS $(ratio "$rss" "$bare_rss")  anon $(ratio "$anon" "$bare_anon")  file $(ratio "$file" "$bare_file")"
  echo "ratio  as shipped / bare frame drawing nothing: RSS $(ratio "$rss" "$empty_rss")"
  echo
}

window "English" en_us en_US:en "Device List"
window "Simplified Chinese" zh_cn zh_CN "设备列表"
