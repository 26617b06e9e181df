#!/usr/bin/env bash
# Writes app/StartupOrder.ld: the program's own functions that run while the window starts
# and idles (English and Simplified Chinese), which the link places together, so that the
# start brings in few pages of the program's code. Run it as root after a change to what
# runs at start, with a Release build linked without the list, whose code valgrind can name
# (names that no longer exist are simply not placed):
#   cmake -S . -B build-order -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_STARTUP_ORDER=OFF
#   cmake --build build-order --target VelmoraGUI -j3
#   sudo scripts/startup-order.sh build-order/app/VelmoraGUI
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build-order/app/VelmoraGUI}")
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
# The window opens sockets at start: it runs in a network namespace of its own.
if [ -z "${VELMORA_ORDER_NETNS:-}" ]; then
  exec env VELMORA_ORDER_NETNS=1 unshare -n -- "$0" "$program"
fi

work=$(mktemp -d /tmp/velmora-order.XXXXXX)
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=$(cat "$work/display")
export DISPLAY=":$display" NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8
# The server names its display before it answers: a window started then finds none.
for _ in $(seq 100); do timeout 2 xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
unset LC_ALL LC_MESSAGES LANGUAGE

for code in en_us zh_cn; do
  mkdir -p "$work/$code"
  printf 'Language=%s\n' "$code" >"$work/$code/.VelmoraGUI"
  HOME=$work/$code valgrind --tool=callgrind --demangle=no \
    --callgrind-out-file="$work/$code.out" "$program" >"$work/$code.log" 2>&1 &
  pid=$!
  shown=
  for _ in $(seq 1500); do
    timeout 2 xwininfo -root -tree 2>/dev/null | grep -q '"VelmoraGUI"' && shown=1 && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  [ -n "$shown" ] || { echo "the $code window did not appear under valgrind:" >&2; cat "$work/$code.log" >&2; exit 1; }
  # What the idle loop runs after the window is shown belongs to the start too.
  sleep 5
  kill "$pid"; wait "$pid" 2>/dev/null || true
done

python3 - "$program" "$work/en_us.out" "$work/zh_cn.out" >"$work/StartupOrder.ld" <<'PY'
import re, sys
# callgrind names each object and function once, as "(id) name", then by "(id)" alone.
program = sys.argv[1]
ran = set()
for path in sys.argv[2:]:
    names = {'ob': {}, 'fn': {}}
    current_object = None
    for line in open(path, errors='replace'):
        m = re.match(r'^(c?)(ob|fn)=\((\d+)\)(?: (.*))?$', line.rstrip('\n'))
        if not m:
            continue
        callee, kind, ident, name = m.groups()
        if name is not None:
            names[kind][ident] = name
        if callee:
            continue
        if kind == 'ob':
            current_object = names['ob'][ident]
        elif current_object == program:
            function = names['fn'][ident]
            # Static constructors are placed as a whole, below; names that are not symbols,
            # such as "(below main)" or an address, are valgrind's own.
            if re.fullmatch(r'[A-Za-z_][A-Za-z0-9_.]*', function) \
                    and not function.startswith('_GLOBAL__sub_I') \
                    and '__static_initialization' not in function:
                ran.add(function)
print('/* Made by scripts/startup-order.sh: the functions that run at start, together. */')
print('SECTIONS\n{\n  .text.startup_order :\n  {')
# The static constructors and main, which the compiler marks as run once at start, and the
# C runtime's start code.
print('    *(.text.startup .text.startup.*)')
print('    *crt1.o(.text) *crti.o(.text) *crtbeginS.o(.text)')
# Sorted: where each lies within the group matters not, and the list then changes only
# where the code did.
for function in sorted(ran):
    sections = ['.text.' + function]
    # A constructor or destructor called by its complete-object name lies in the section
    # named after its base-object twin.
    base = re.sub(r'([CD])1([EI])', r'\g<1>2\2', function, count=1)
    if base != function:
        sections.append('.text.' + base)
    print('    *(' + ' '.join(sections) + ')')
print('  }\n}\nINSERT BEFORE .text;')
PY
mv "$work/StartupOrder.ld" "$root/app/StartupOrder.ld"
echo "app/StartupOrder.ld: $(grep -c '^    \*(' "$root/app/StartupOrder.ld") functions"
