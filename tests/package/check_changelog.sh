#!/usr/bin/env bash
# The package changelog made from release notes: entries, dates and items carried over; notes
# that do not describe the project's version, or that are malformed, refused with no output.
# usage: check_changelog.sh CONVERTER
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/require_tool.sh"
require_tool dpkg-parsechangelog dpkg-dev
convert=$1
maintainer="Vostrelix Maintainers <maintainers@vostrelix.org>"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

cat >"$scratch/NEWS.md" <<'EOF_NEWS'
# Notes

Introduction text before the first release.

## 2.0.1 (2027-03-01)

- Fixed the thing,
  which was broken.

## 2.0.0 (2027-01-15)

- New thing.
EOF_NEWS
bash "$convert" "$scratch/NEWS.md" 2.0.1 "$maintainer" "$scratch/changelog" 2>"$scratch/err" ||
  fail "valid notes refused: $(cat "$scratch/err")"
entries() { dpkg-parsechangelog -l "$scratch/changelog" --format rfc822 --all -S "$1" | grep -v '^$'; }
versions=$(entries Version | paste -sd' ')
[ "$versions" = "2.0.1 2.0.0" ] || fail "versions in the changelog: '$versions'"
dates=$(entries Date | paste -sd'|')
[ "$dates" = "Mon, 01 Mar 2027 12:00:00 +0000|Fri, 15 Jan 2027 12:00:00 +0000" ] || fail "dates: '$dates'"
changes=$(dpkg-parsechangelog -l "$scratch/changelog" -S Changes)
grep -qx '  \* Fixed the thing,' <<<"$changes" && grep -qx '    which was broken.' <<<"$changes" ||
  fail "the newest entry's items: $changes"
grep -q Introduction "$scratch/changelog" && fail "the introduction reached the changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer)" = "$maintainer" ] ||
  fail "the entries are not signed by the maintainer"

# Refusals: each NEWS text with the project version 2.0.1 must fail and write nothing.
refuse() {
  local what=$1
  rm -f "$scratch/changelog"
  printf '%s\n' "${@:2}" >"$scratch/bad.md"
  if bash "$convert" "$scratch/bad.md" 2.0.1 "$maintainer" "$scratch/changelog" 2>/dev/null; then
    fail "accepted notes with $what"
  fi
  [ ! -e "$scratch/changelog" ] && [ ! -e "$scratch/changelog.tmp" ] || fail "notes with $what left a changelog"
}
refuse "an older newest release" "## 2.0.0 (2027-01-15)" "- Old."
refuse "no release at all" "# Notes" "Text only."
refuse "a line over 78 characters" "## 2.0.1 (2027-03-01)" "- $(printf 'x%.0s' {1..77})"
refuse "text that is no item" "## 2.0.1 (2027-03-01)" "- Item." "Stray paragraph."
refuse "an impossible date" "## 2.0.1 (2027-13-45)" "- Item."

[ "$failures" -eq 0 ] || exit 1
echo "changelog: entries carried over, malformed notes refused"
