#!/usr/bin/env bash
# Unpacks the built Debian package into a scratch root and checks what it holds and that the
# installed program, manual page, changelog and copyright work as installed.
# usage: check_install.sh PACKAGE_BUILD_DIR SOURCE_DIR
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/require_tool.sh"
require_tool dpkg-deb dpkg
require_tool dpkg-parsechangelog dpkg-dev
require_tool man man-db
require_tool col bsdextrautils
build=$1
source_dir=$2
fail() {
  echo "$*"
  exit 1
}

debs=("$build"/vostrelix_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $build: ${debs[*]}"
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

# Every path, nothing more: directories, then files with their modes.
expected="drwxr-xr-x ./usr/
drwxr-xr-x ./usr/bin/
-rwxr-xr-x ./usr/bin/vostrelix
drwxr-xr-x ./usr/share/
drwxr-xr-x ./usr/share/bash-completion/
drwxr-xr-x ./usr/share/bash-completion/completions/
-rw-r--r-- ./usr/share/bash-completion/completions/vostrelix
drwxr-xr-x ./usr/share/doc/
drwxr-xr-x ./usr/share/doc/vostrelix/
-rw-r--r-- ./usr/share/doc/vostrelix/changelog.gz
-rw-r--r-- ./usr/share/doc/vostrelix/copyright
drwxr-xr-x ./usr/share/man/
drwxr-xr-x ./usr/share/man/man1/
-rw-r--r-- ./usr/share/man/man1/vostrelix.1.gz"
listed=$(dpkg-deb -c "$deb" | awk '$6 != "./" {print $1, $6}' | sort -k2)
[ "$listed" = "$expected" ] || fail "the package holds:
$listed
expected:
$expected"
unpacked=$(cd "$root" && find . -mindepth 1 -not -type d | sort)
[ "$unpacked" = "$(grep -v '^d' <<<"$expected" | cut -d' ' -f2 | sort)" ] ||
  fail "dpkg -x unpacked: $unpacked"

# The installed program.
bin="$root/usr/bin/vostrelix"
version=$(dpkg-deb -f "$deb" Version)
[ "$("$bin" --version)" = "vostrelix $version (for r1.8 images)" ] ||
  fail "the installed binary reports '$("$bin" --version)' in package $version"
summary=$("$bin" --show "$source_dir/examples/DTMF-ZEL.HEX") || fail "--show failed on the example: $summary"
for line in "Version:    18 (matches release r1.8)" "Device ID:  47" "No warnings"; do
  grep -qF "$line" <<<"$summary" || fail "--show of the example lacks '$line': $summary"
done

# The manual page renders from its installed, compressed form without a warning.
manual="$root/usr/share/man/man1/vostrelix.1.gz"
gzip -t "$manual" || fail "the manual page is not a valid gzip file"
warnings=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
page=$(MANWIDTH=80 man -l "$manual" 2>/dev/null | col -bx | tr -s " ")
for text in "VOSTRELIX(1)" "DTMF-ZEL.HEX" "MIT licence" "/usr/share/bash-completion/completions/vostrelix"; do
  grep -qF -- "$text" <<<"$page" || fail "the rendered manual page lacks '$text'"
done

# The changelog is the release notes of this very version.
changelog=$(mktemp)
gzip -dc "$root/usr/share/doc/vostrelix/changelog.gz" >"$changelog"
logged=$(dpkg-parsechangelog -l "$changelog" -S Version) || fail "the changelog does not parse"
rm -f "$changelog"
[ "$logged" = "$version" ] || fail "the changelog's newest entry is $logged, the package is $version"

# The copyright file carries the licence text of LICENSE, word for word.
licence_text() { tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
copyright="$root/usr/share/doc/vostrelix/copyright"
grep -q '^License: Expat$' "$copyright" || fail "copyright does not name the MIT (Expat) licence"
from_copyright=$(awk '/^License:/ { text = ($0 == "License: Expat"); next }
                      /^ / && text { sub(/^ \.?/, ""); print; next } { text = 0 }' "$copyright" |
  licence_text)
from_licence=$(sed -n '/^Permission/,$p' "$source_dir/LICENSE" | licence_text)
[ -n "$from_licence" ] && [ "$from_copyright" = "$from_licence" ] ||
  fail "the licence text in copyright differs from LICENSE"

# The completion installed is the project's, and bash reads it.
cmp -s "$root/usr/share/bash-completion/completions/vostrelix" "$source_dir/completion/vostrelix" ||
  fail "the installed completion differs from completion/vostrelix"
bash -n "$root/usr/share/bash-completion/completions/vostrelix" || fail "the completion has a syntax error"

# Control data: Depends names each package once, the maintainer is a real address.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | sort)
[ "$names" = "$(sort -u <<<"$names")" ] || fail "Depends names a package twice: $depends"
grep -qx libncursesw6 <<<"$names" || fail "Depends lacks the ncurses runtime: $depends"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -qE '^[^<>]+ <[^@ ]+@[^@ ]+\.[a-z]+>$' <<<"$maintainer" || fail "malformed Maintainer: $maintainer"
grep -qiE '@(.*\.)?(example\.(org|com|net)|invalid|localhost|test)>' <<<"$maintainer" &&
  fail "Maintainer is a placeholder: $maintainer"
echo "package OK: $(basename "$deb"), Depends: $depends, Maintainer: $maintainer"
