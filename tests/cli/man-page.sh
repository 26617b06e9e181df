#!/bin/bash
# velmora(1) as man renders it: no groff warnings, every section, and every command, option
# and key that velmora's own --help names. An option added to velmora alone fails here.
# Usage: man-page.sh VELMORA MANPAGE
set -u
velmora=$1
page=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

warnings=$(groff -man -Tascii -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"

# Plain text, one paragraph a line and no hyphenation, so that names are never broken.
text=$(groff -man -Tascii -rLL=1000n -rHY=0 -P -cbou "$page" 2>/dev/null)
[[ -n $text ]] || fail "nothing rendered"

for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS KEYS "JSON DOCUMENTS" ENVIRONMENT FILES "EXIT STATUS" \
    EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "no section $section"
done

# The text of one section: from its heading to the next one.
section() {
    awk -v name="$1" '/^[A-Z][A-Z ]*$/ { inside = ($0 == name); next } inside' <<<"$text"
}

commands="search show set reset factory-default export apply assign firmware"
for command in $commands; do
    grep -qE "^ +$command( |$)" <<<"$(section COMMANDS)" || fail "command $command not under COMMANDS"
    grep -qE "^ +([a-z, -]+ )?$command([ ,]|$)" <<<"$(section "JSON DOCUMENTS")" ||
        fail "command $command not under JSON DOCUMENTS"
    help=$("$velmora" "$command" --help) || fail "$command --help failed"
    for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
        grep -qF -- "$option" <<<"$text" || fail "$command's option $option is not in the manual page"
    done
done

# Every key set --help lists, under KEYS.
keys=$(section KEYS)
for key in $("$velmora" set --help | awk '/^Keys:/ { inside = 1; next } inside && /^  [a-z]/ { print $1 } /^$/ { inside = 0 }'); do
    grep -qE "(^| )$key(,| |$)" <<<"$keys" || fail "key $key is not under KEYS"
done
[[ $(grep -c . <<<"$keys") -gt 20 ]] || fail "KEYS holds too little"

if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo "velmora(1): every section, command, option and key"
