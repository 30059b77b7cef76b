#!/usr/bin/env bash
# Cross-compiles vostrelix.exe with mingw-w64 and tests it under Wine: the Windows unit tests as
# Windows programs, the whole runs in the pseudo-terminal harness, and the zip for Windows users.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
jobs="${JOBS:-$(nproc)}"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

echo "== Windows build (mingw-w64)"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows -j"$jobs"
exe="$PWD/build-windows/vostrelix.exe"
# One file to hand over: nothing but the system's own DLLs may be needed beside it.
imports="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)"
echo "imports: $(tr "\n" " " <<<"$imports")"
if grep -viE '^(kernel32|msvcrt|shell32|user32|advapi32)\.dll$' <<<"$imports"; then
  echo "vostrelix.exe needs DLLs that Windows does not have" >&2
  exit 1
fi

echo "== Windows package (the zip, its exe, and WINDOWS.md followed under Wine)"
(cd build-windows && cpack -G ZIP >/dev/null)
zip="$(ls build-windows/vostrelix-*-win64.zip)"
(
  unpacked="$(mktemp -d /tmp/vostrelix-zip-XXXXXX)"
  trap 'rm -rf "$unpacked"' EXIT
  cmake -E chdir "$unpacked" cmake -E tar xf "$PWD/$zip"
  # The files themselves at the top, so that "unpack into C:\Tools\Vostrelix" puts them there.
  held="$(cd "$unpacked" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')"
  if [ "$held" != "LICENSE.txt README.txt examples/DTMF-ZEL.HEX vostrelix.exe " ]; then
    echo "$zip holds: $held" >&2
    exit 1
  fi
  cmp "$unpacked/README.txt" <(sed 's/$/\r/' WINDOWS.md)
  cmp "$unpacked/LICENSE.txt" <(sed 's/$/\r/' LICENSE)
  cmp "$unpacked/examples/DTMF-ZEL.HEX" examples/DTMF-ZEL.HEX
  # Plain ASCII, which Notepad shows right on every Windows, and nothing of the Linux build.
  if LC_ALL=C grep -n '[^[:print:][:space:]]' WINDOWS.md ||
    grep -niE '\b(linux|debian|terminfo|n?curses[w]?|dpkg|apt(-get)?|sudo|posix|owners?)\b|try\.sh|scratch/|/usr/|\.deb\b' \
      WINDOWS.md; then
    echo "WINDOWS.md (the zip's README.txt) has the lines above" >&2
    exit 1
  fi
  # The build by hand, without a build type, makes what the zip holds: optimised and stripped.
  cmake -S . -B "$unpacked/by-hand" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DVOSTRELIX_TESTS=OFF >/dev/null
  cmake --build "$unpacked/by-hand" -j"$jobs" --target vostrelix >/dev/null
  for built in "$unpacked/vostrelix.exe" "$unpacked/by-hand/vostrelix.exe"; do
    if x86_64-w64-mingw32-objdump -f "$built" | grep -q HAS_SYMS ||
      x86_64-w64-mingw32-objdump -h "$built" | grep -q '\.debug'; then
      echo "$built is not stripped" >&2
      exit 1
    fi
    python3 tests/windows/check_manifest.py "$built"
  done
  # Two builds of one commit, in other folders at other times, are the same file: the PE time
  # stamp comes from the source.
  if ! cmp "$unpacked/vostrelix.exe" "$unpacked/by-hand/vostrelix.exe"; then
    echo "vostrelix.exe differs between two builds of one commit" >&2
    exit 1
  fi
  echo "vostrelix.exe: $(stat -c %s "$unpacked/vostrelix.exe") bytes in the zip," \
    "$(stat -c %s "$unpacked/by-hand/vostrelix.exe") built by hand"
)
bash tests/windows/check_guide.sh "$zip" WINDOWS.md "$wine" "$wineserver"
echo "package: $zip"

echo "== end-to-end harness (native)"
cmake -S . -B build-wine -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTRELIX_WINDOWS_BINARY="$exe" >/dev/null
cmake --build build-wine -j"$jobs" --target windows_e2e_tests

# One Wine prefix for the run, and one wineserver kept for the whole suite, so that each start
# of the program costs well under a second; both go at the end, whatever happens.
WINEPREFIX="$(mktemp -d /tmp/vostrelix-wine-XXXXXX)"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wineserver" -p
# The first program of an empty prefix sets it up; `wineboot -i` as that program would set it up a
# second time, with two sets of Wine's services, and after a minute or so no console program of
# the prefix gets its keys any more.
"$wine" cmd /c exit >/dev/null 2>&1

echo "== Windows unit tests (under Wine, in a console)"
# The console tests need a console: Wine makes one of the pseudo-terminal that script gives it.
# Output goes through a pipe, which Wine copies out exactly.
script -qec "stty rows 25 cols 80; bash -c 'set -o pipefail; \"$wine\" \
  build-windows/tests/windows/windows_tests.exe --gtest_brief=1 2>&1 | cat'" /dev/null </dev/null

echo "== Windows end-to-end tests (under Wine)"
VOSTRELIX_WINE="$wine" build-wine/windows_e2e_tests --gtest_brief=1
