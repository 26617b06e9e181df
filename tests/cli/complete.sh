#!/usr/bin/env bash
# Completes a velmora command line the way bash does on Tab with the cursor at the end:
# sets COMP_LINE, COMP_POINT, and COMP_WORDS/COMP_CWORD split at blanks and at the
# characters of COMP_WORDBREAKS (a run of them is a word of its own), calls the function
# that SCRIPT registers for velmora, and prints on the first line the options it asked for
# with compopt, then COMPREPLY one per line.
#   complete.sh SCRIPT LINE [WORDBREAKS]
#   complete.sh SCRIPT --variable NAME     prints a variable of SCRIPT
set -u
script=$1
# shellcheck source=/dev/null
source "$script"
if [ "$2" = --variable ]; then
  printf '%s\n' "${!3}"
  exit
fi
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
[ $# -ge 3 ] && COMP_WORDBREAKS=$3

# Readline's own splitting: quotes and backslashes keep blanks and breaks in a word.
COMP_WORDS=()
word=""
kind=""  # of the word being read: "" none yet, text or breaks
quote=""
for ((i = 0; i < ${#COMP_LINE}; i++)); do
  c=${COMP_LINE:i:1}
  if [ -n "$quote" ]; then
    [ "$c" = "$quote" ] && quote=""
    word+=$c
  elif [ "$c" = "\\" ]; then
    [ "$kind" = breaks ] && COMP_WORDS+=("$word") && word=""
    word+=$c${COMP_LINE:i+1:1}
    kind=text
    i=$((i + 1))
  elif [[ $c == [[:blank:]] ]]; then
    [ -n "$kind" ] && COMP_WORDS+=("$word")
    word=""
    kind=""
  elif [[ $c != [\'\"] && $COMP_WORDBREAKS == *"$c"* ]]; then
    [ "$kind" = text ] && COMP_WORDS+=("$word") && word=""
    word+=$c
    kind=breaks
  else
    [ "$kind" = breaks ] && COMP_WORDS+=("$word") && word=""
    [[ $c == [\'\"] ]] && quote=$c
    word+=$c
    kind=text
  fi
done
COMP_WORDS+=("$word")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))

# compopt works only inside a real completion; here it records what was asked.
options=()
compopt() {
  while [ $# -gt 0 ]; do
    [ "$1" = -o ] && options+=("$2") && shift
    shift
  done
}

function=$(complete -p velmora | sed -nE 's/.*-F ([^ ]+) velmora$/\1/p')
[ -n "$function" ] || { echo "the script registers no function for velmora" >&2; exit 1; }
COMPREPLY=()
"$function" velmora "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
echo "${options[*]}"
[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
