#!/usr/bin/env bash
# Builds the Debian package from a Release build in its own build directory (default
# build-release) and prints the package's path.
# usage: scripts/package.sh [BUILD_DIR]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$source_dir/build-release}")

# Debian's hardening flags without -g: the binary is stripped, and debug information would
# carry the build directory into the build ID.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --get "$1"; }
cxxflags="$(flags CPPFLAGS) $(flags CXXFLAGS) -ffile-prefix-map=$source_dir=. -ffile-prefix-map=$build=."
ldflags=$(flags LDFLAGS)

# cpack gives the archive's members the modes its files got from the umask.
umask 0022
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct) || {
    echo "package.sh: no git history in $source_dir; set SOURCE_DATE_EPOCH" >&2
    exit 1
  }
fi
export SOURCE_DATE_EPOCH
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOSTRELIX_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"${VOSTRELIX_JOBS:-6}" >/dev/null
rm -f "$build"/vostrelix_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/vostrelix_*.deb
