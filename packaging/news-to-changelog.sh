#!/usr/bin/env bash
# Turns NEWS.md into a Debian changelog; refuses notes whose newest release is not VERSION.
# usage: news-to-changelog.sh NEWS.md VERSION "NAME <ADDRESS>" OUTPUT
set -euo pipefail
news=$1
version=$2
maintainer=$3
output=$4

# The trailer's date is the release's own, so two builds of one commit write the same bytes.
trailer() {
  local stamp
  stamp=$(LC_ALL=C date -u -R -d "$1 12:00:00") || {
    echo "$news: not a date: $1" >&2
    exit 1
  }
  printf '\n -- %s  %s\n' "$maintainer" "$stamp"
}

tmp="$output.tmp"
trap 'rm -f "$tmp"' EXIT
{
  date=""
  newest=""
  line_no=0
  while IFS= read -r line || [ -n "$line" ]; do
    line_no=$((line_no + 1))
    if [[ $line =~ ^##\ ([0-9][0-9.]*)\ \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$ ]]; then
      [ -n "$date" ] && { trailer "$date"; echo; }
      [ -z "$newest" ] && newest=${BASH_REMATCH[1]}
      date=${BASH_REMATCH[2]}
      printf 'vostrelix (%s) unstable; urgency=medium\n\n' "${BASH_REMATCH[1]}"
    elif [ -z "$date" ]; then
      continue # the file's own heading and introduction
    elif [[ $line == "- "* ]]; then
      printf '  * %s\n' "${line#- }"
    elif [[ $line == "  "[![:space:]]* ]]; then
      printf '    %s\n' "${line#  }"
    elif [ -n "$line" ]; then
      echo "$news:$line_no: neither an item nor its continuation: $line" >&2
      exit 1
    fi
    if [ ${#line} -gt 78 ]; then
      echo "$news:$line_no: longer than 78 characters" >&2
      exit 1
    fi
  done <"$news"
  if [ "$newest" != "$version" ]; then
    echo "$news: the newest release is '${newest}', the project's version is $version" >&2
    exit 1
  fi
  trailer "$date"
} >"$tmp"
mv "$tmp" "$output"
