#!/usr/bin/env bash
# Installs into a staging directory and builds the Debian package, then checks what they hold.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/vostrelix usr/share/man/man1/vostrelix.1; do
  [ -f "$stage/root/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ -x "$stage/root/usr/bin/vostrelix" ] || { echo "the installed binary is not executable"; exit 1; }
"$stage/root/usr/bin/vostrelix" --version | grep -q '^vostrelix 1\.8\.0' || {
  echo "the installed binary does not report its version"
  exit 1
}

(cd "$build" && cpack -G DEB -B "$stage/pkg" >/dev/null)
deb=$(ls "$stage"/pkg/vostrelix_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libncursesw6' <<<"$depends" || { echo "Depends lacks the ncurses runtime: $depends"; exit 1; }
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/vostrelix ./usr/share/man/man1/vostrelix.1; do
  grep -q " $f\$" <<<"$contents" || { echo "the package lacks $f"; exit 1; }
done
# The package's dependencies are satisfiable here without installing anything.
dpkg --dry-run -i "$deb" >/dev/null
echo "installed layout and package OK: $(basename "$deb"), Depends: $depends"
