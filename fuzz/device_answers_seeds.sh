#!/usr/bin/env bash
# Writes the seed inputs of the device_answers target into fuzz/corpus/device_answers/:
# the answers of whole sessions in the order the target asks (two identities, the status
# page, every setting, then the acknowledgements of the commit), and a few that go wrong.
#   fuzz/device_answers_seeds.sh
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/device_answers"
mkdir -p "$out"

# One answer: status, payload as hexadecimal digits, control byte (0 plain, 0xE0.. a stray
# frame first, 0xF0.. malformed).
answer() {
  local status=$1 payload=${2:-} control=${3:-0}
  printf '%02x%02x%04x%s' "$control" "$status" $((${#payload} / 2)) "$payload"
}
ok() { answer 1 "${1:-}"; }
text() { printf '%s' "$1" | xxd -p | tr -d '\n'; }
# A server list entry: name padded to 128 bytes, port.
server() { local name; name=$(text "$1"); printf '%s%0*d%04x' "$name" $((256 - ${#name})) 0 "$2"; }

identities() {
  ok "$(text VS-100)"; ok "$(text VS-200)"
  ok "$(text Workshop)"; ok "$(text Store)"
  ok cb00710a; ok cb00710b
  ok 001a2b3c4d5e; ok 001a2b3c4d5f
}
status_page() {
  ok "$(text Workshop)"; ok "$(text VS-100)"
  ok 00000067; ok 0001518f; ok 00001000; ok 00000800
  ok 02cb007102fa01c6336401d431  # two connections
}
# In the order they are read: MAC, DHCP, IP, mask, gateway, DNS; baud rate, data bits, stop
# bits, parity, flow control; working mode, listen port; servers; UDP and multicast; name,
# password protection, frame split.
settings() {
  local dhcp=$1 mode=$2 servers=${3:-"0001$(server logger.example.com 9000)"} name=${4:-$(text Workshop)}
  ok 001a2b3c4d5e; ok "$dhcp"; ok cb007114; ok ffffff00; ok cb007101; ok c6336435
  ok 0c; ok 03; ok 00; ok 01; ok 00
  ok "$mode"; ok 0fa1
  ok "$servers"
  ok 0fa10fa2cb007102; ok 0fa10fa1e0000181
  ok "$name"; ok 00; ok 01f403e8
}
acks() { for ((i = 0; i < $1; i++)); do ok; done; }

{ identities; status_page; settings 00 02; acks 17; } | xxd -r -p >"$out/session-tcp-auto"
# More servers than the dialog's list holds: the first eight are kept and written back.
eleven=000b
for ((i = 1; i <= 11; i++)); do eleven+=$(server "203.0.113.$((100 + i))" $((4000 + i))); done
{ identities; status_page; settings 00 01 "$eleven"; acks 16; } | xxd -r -p >"$out/session-tcp-client-eleven-servers"
{ identities; status_page; settings 01 03; acks 12; } | xxd -r -p >"$out/session-udp-dhcp"
{ identities; status_page; settings 00 04; acks 2; answer 2; } | xxd -r -p >"$out/session-multicast-refused-write"
{ identities; answer 3; } | xxd -r -p >"$out/status-password-required"
{ identities; ok "$(text Workshop)"; answer 1 "$(text VS-100)" 0xe1; ok 00000067; answer 1 0001518f 0xf0; } |
  xxd -r -p >"$out/stray-then-malformed"
# Models that hold a UTF-8-like surrogate and a value beyond U+10FFFF, which must become
# stand-ins for their bytes, not characters.
{ ok 5653eda080; ok 5653f4908080; ok 41; ok 42; ok cb00710a; ok cb00710b; ok 001a2b3c4d5e; ok 001a2b3c4d5f; } |
  xxd -r -p >"$out/identities-not-utf8"
# A stray frame (another sequence number) before the acknowledgement of the first write: the
# library passes over it and takes the answer behind it.
{ identities; status_page; settings 00 02; answer 1 "" 0xe1; acks 16; } | xxd -r -p >"$out/session-stray-before-write"
# A name with a NUL inside: read as "AB" and never written back so.
{ identities; status_page; settings 00 02 "" 4142004344; acks 16; } | xxd -r -p >"$out/session-name-with-nul"
# A server count of 0 with two entries behind it: the read fails, nothing is written.
{ identities; status_page; settings 00 02 "0000$(server 203.0.113.7 4001)$(server 203.0.113.8 4002)"; } |
  xxd -r -p >"$out/session-server-count-disagrees"
