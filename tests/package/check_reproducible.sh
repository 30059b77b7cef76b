#!/usr/bin/env bash
# Builds the package a second time in another directory, with another umask, time zone and
# locale, and checks that both packages are byte-identical and carry no build path or time.
# usage: check_reproducible.sh SOURCE_DIR FIRST_PACKAGE_BUILD_DIR
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/require_tool.sh"
require_tool git git
require_tool dpkg-deb dpkg
require_tool ar binutils
source_dir=$1
first_dir=$(realpath "$2")
fail() {
  echo "$*"
  exit 1
}
first=$(ls "$first_dir"/vostrelix_*.deb)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

second_dir="$scratch/another/build"
second=$(umask 0002 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 bash "$source_dir/scripts/package.sh" "$second_dir" | tail -1)

# Every time stamp in the archive is the last commit's.
epoch=$(git -C "$source_dir" log -1 --format=%ct)
stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
dates=$(TZ=UTC dpkg-deb --fsys-tarfile "$first" | TZ=UTC tar -tv --full-time | awk '{print $4, substr($5, 1, 5)}' | sort -u)
[ "$dates" = "$stamp" ] || fail "time stamps in the package: $dates; the last commit's: $stamp"

# Neither build directory nor the source directory appears in any installed file.
for deb in "$first" "$second"; do
  root="$scratch/root-$(basename "$(dirname "$deb")")"
  dpkg -x "$deb" "$root"
  for path in "$source_dir" "$first_dir" "$second_dir"; do
    hits=$(grep -rlF -- "$path" "$root" || true)
    [ -z "$hits" ] || fail "$path appears in: $hits"
  done
done

if ! cmp -s "$first" "$second"; then
  echo "the two packages differ:"
  for deb in "$first" "$second"; do
    mkdir -p "$scratch/ar-${deb//\//_}"
    (cd "$scratch/ar-${deb//\//_}" && ar x "$deb" && sha256sum ./*)
  done
  diff <(dpkg-deb -c "$first") <(dpkg-deb -c "$second") || true
  exit 1
fi
echo "reproducible: $(basename "$first") $(sha256sum <"$first" | cut -c1-16) built twice, byte-identical"
