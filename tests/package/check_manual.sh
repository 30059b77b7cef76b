#!/usr/bin/env bash
# The manual page renders without warnings, and --help and the manual name the same options.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/require_tool.sh"
require_tool groff groff-base
manual=$1
binary=$2

warnings=$(groff -man -Tutf8 -ww -z "$manual" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns: $warnings"
  exit 1
fi

help=$("$binary" --help)
documented=$(grep -oE '^\.BI? \\-\\-[a-z]+' "$manual" | sed 's/.*\\-\\-/--/' | sort -u)
listed=$(grep -oE -- '--[a-z]+' <<<"$help" | sort -u)
if [ -z "$documented" ] || [ "$documented" != "$listed" ]; then
  echo "manual options: $documented"
  echo "--help options: $listed"
  exit 1
fi
# Every option comes with an example of its use in both.
for option in $documented; do
  grep -qE -- "^ +vostrelix .*${option}( |\$)" <<<"$help" || { echo "--help has no example of $option"; exit 1; }
  grep -qE -- "^\.B vostrelix .*${option//-/\\\\-}( |\$)" "$manual" ||
    { echo "the manual has no example of $option"; exit 1; }
done
for word in Enter Tab Backspace Left Escape DTMF-ZEL.HEX actual.hex; do
  grep -q -- "$word" <<<"$help" || { echo "--help does not mention $word"; exit 1; }
  grep -q -- "${word//-/\\\\-}" "$manual" || { echo "the manual does not mention $word"; exit 1; }
done
echo "manual and --help agree on: $(tr '\n' ' ' <<<"$documented")"
