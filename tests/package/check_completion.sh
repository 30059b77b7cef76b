#!/usr/bin/env bash
# Drives the bash completion as bash would (COMP_WORDS, COMP_CWORD, COMP_LINE) and checks the
# candidates; with BINARY, also that every option of its --help is completed.
# usage: check_completion.sh COMPLETION_FILE [BINARY]
set -uo pipefail
completion=$1
binary=${2:+$(realpath "$2")}
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] ||
  { echo "$helpers is missing: scripts/test.sh installs it (Debian package bash-completion)"; exit 1; }
# shellcheck disable=SC1090
. "$helpers" && . "$completion"
[ "$(complete -p vostrelix 2>&1)" = "complete -F _vostrelix vostrelix" ] || {
  echo "the completion is not registered for vostrelix: $(complete -p vostrelix 2>&1)"
  exit 1
}

# Splits LINE into words the way bash does before it calls a completion function: at blanks,
# and with each run of the word-break characters = and : as a word of its own.
candidates() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  COMP_WORDS=()
  local rest=$1
  while [[ -n $rest ]]; do
    if [[ $rest =~ ^[[:blank:]]+(.*)$ ]]; then
      rest=${BASH_REMATCH[1]}
    elif [[ $rest =~ ^([=:]+)(.*)$ || $rest =~ ^([^=:[:blank:]]+)(.*)$ ]]; then
      COMP_WORDS+=("${BASH_REMATCH[1]}")
      rest=${BASH_REMATCH[2]}
    fi
  done
  [[ $1 =~ [[:blank:]]$ ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vostrelix vostrelix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir sub
touch a.hex B.HEX 'two words.hex' notes.txt settings.json units.csv

all_options="--apply --backup --csv --diff --force --help --json --output --plain --set --show --units --version"
names="ch1.key= ch1.mode= ch1.reply= ch2.key= ch2.mode= ch2.reply= ch3.key= ch3.mode= ch3.reply="
names+=" ch4.key= ch4.mode= ch4.reply= ch5.key= ch5.mode= ch5.reply= device-id= minutes= seconds="
keys="0 1 2 3 4 5 6 7 8 9 A B C D"
images="B.HEX a.hex sub two words.hex"

failures=0
while IFS='|' read -r line expected; do
  [[ -z $line ]] && continue
  got=$(candidates "$line")
  if [ "$got" != "$expected" ]; then
    echo "'$line': expected [$expected], got [$got]"
    failures=$((failures + 1))
  fi
done <<EOF_CASES
vostrelix -|$all_options
vostrelix --show --|--apply --backup --csv --diff --force --help --json --output --plain --set --units --version
vostrelix --plain --|--apply --backup --csv --diff --force --help --json --output --set --show --units --version
vostrelix --pl|--plain
vostrelix --plain |$images
vostrelix --show --js|--json
vostrelix --set ch1.mode=timer --|$all_options
vostrelix --set |$names
vostrelix --set ch1.mode=timer --set |$names
vostrelix --set ch2.r|ch2.reply=
vostrelix --set de|device-id=
vostrelix --set ch1.mode=|0 1 timer toggle
vostrelix --set ch5.mode=T|timer toggle
vostrelix --set ch3.key=|$keys
vostrelix --set ch3.key=c|C
vostrelix --set ch4.reply=|# $keys \\*
vostrelix --set ch4.reply=#|#
vostrelix --set minutes=|
vostrelix --set seconds=4|
vostrelix --set device-id=|
vostrelix |$images
vostrelix --show |$images
vostrelix --json --show a|a.hex
vostrelix B|B.HEX
vostrelix su|sub
vostrelix --apply |settings.json sub
vostrelix --set ch1.key=3 --output |$images
vostrelix --set=|$names
vostrelix --set=ch1.m|ch1.mode=
vostrelix --set=ch1.mode=to|toggle
vostrelix --apply=s|settings.json sub
vostrelix --output=a|a.hex
vostrelix --show --csv a.hex |$images
vostrelix --units |sub units.csv
vostrelix --units units.csv |$images
vostrelix --diff |B.HEX a.hex notes.txt settings.json sub two words.hex units.csv
vostrelix --diff a.hex s|settings.json sub
vostrelix --help |
vostrelix --version -|
EOF_CASES

if [ -n "$binary" ]; then
  help=$("$binary" --help) || { echo "$binary --help failed"; exit 1; }
  for option in $(grep -oE -- '--[a-z]+' <<<"$help" | sort -u); do
    [[ " $all_options " == *" $option "* ]] || {
      echo "--help lists $option, which the completion does not offer"
      failures=$((failures + 1))
    }
  done
fi
[ "$failures" -eq 0 ] || exit 1
echo "completion: every case gives its candidates"
