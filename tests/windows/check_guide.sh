#!/usr/bin/env bash
# Follows WINDOWS.md under Wine as a Windows user would: the zip unpacked into the folder the
# guide names, and its commands, exactly as written there, typed into a Command Prompt (cmd /c)
# opened in the image's folder. Usage: check_guide.sh ZIP WINDOWS.md WINE WINESERVER
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../package/require_tool.sh"
require_tool jq jq
zip="$(realpath "$1")"
guide="$(realpath "$2")"
wine="$3"
wineserver="$4"

# A machine of its own: a fresh prefix (an empty C: drive) and its own wineserver.
work="$(mktemp -d /tmp/vostrelix-guide-XXXXXX)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads the command line in the locale's character set; names in the guide's claim are not
# ASCII.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "${GUIDE_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine" cmd /c exit >/dev/null 2>&1
drive="$WINEPREFIX/drive_c"

failures=0
fail() {
  echo "guide: $*" >&2
  failures=$((failures + 1))
}

# The guide's own words: each command is run only if the guide gives it as written, in a bat
# block or in backticks.
commands="$(awk '/^ *```bat/ {on = 1; next} /^ *```/ {on = 0} on {sub(/^ +/, ""); print}' "$guide";
  grep -o '`[^`]*`' "$guide" | tr -d '`')"
# Its text with every run of blanks and line breaks as one blank, as a reader takes it.
prose="$(tr -s ' \n' '  ' <"$guide")"
require_text() {
  [[ "$prose" == *"$1"* ]] || { echo "guide: WINDOWS.md no longer says: $1" >&2; exit 1; }
}
require_command() {
  grep -qxF -- "$1" <<<"$commands" ||
    { echo "guide: WINDOWS.md no longer gives the command: $1" >&2; exit 1; }
}

# The DOS path's folder on the Unix side: C:\PIC\switch is $drive/PIC/switch.
unix_path() {
  local path="${1#C:\\}"
  echo "$drive/${path//\\//}"
}

# Runs one line in a Command Prompt whose current folder is $folder; its output goes to
# $work/out and $work/err, its exit status is the function's. Wine quotes an argument that has
# blanks and escapes the double quotes in it, which cmd would keep: a line with double quotes
# reaches cmd as a variable that it expands before it reads the line, as typed.
typed() {
  local line="$1" status=0
  if [[ "$line" == *'"'* ]]; then
    [[ "$line" != *[\<\>\|]* ]] || { echo "guide: cannot type a quoted line with redirection" >&2; exit 1; }
    (cd "$(unix_path "$folder")" && GUIDE_LINE="$line" "$wine" cmd /c '%GUIDE_LINE%') \
      >"$work/out" 2>"$work/err" || status=$?
  else
    (cd "$(unix_path "$folder")" && "$wine" cmd /c "$line") >"$work/out" 2>"$work/err" || status=$?
  fi
  return "$status"
}
run() {
  require_command "$1"
  local status=0
  typed "$1" || status=$?
  [ "$status" -eq 0 ] || fail "$1: exit $status: $(cat "$work/err")"
}
expect_out() {
  grep -qF -- "$1" "$work/out" || fail "$2: prints no \"$1\": $(cat "$work/out" "$work/err")"
}

# The editor on an 80 x 25 terminal through cmd, `keys` typed once its first question is up (a
# key sent before Wine's console has the terminal in raw mode would sit in its line buffer).
# The screen's text, escape sequences removed, goes to $work/screen.
interactive() {
  local line="$1" keys="$2" status=0
  require_command "$line"
  rm -f "$work/keys" "$work/typescript"
  mkfifo "$work/keys"
  (cd "$(unix_path "$folder")" &&
    timeout 120 script -qfe -c "stty rows 25 cols 80; \"$wine\" cmd /c '$line'" "$work/typescript" \
      <"$work/keys" >/dev/null) &
  local runner=$!
  # Read and write, so that opening it never waits for the reader.
  exec 3<>"$work/keys"
  local waited=0
  until grep -q "CH#1 mode" "$work/typescript" 2>/dev/null || [ "$waited" -ge 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep 1
  printf '%b' "$keys" >&3
  wait "$runner" || status=$?
  exec 3>&-
  # The typescript breaks its lines every so many bytes, inside words and escape sequences too;
  # joined up again and without the sequences, it is the text the screen was given.
  tr -d '\r\n' <"$work/typescript" |
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b[()][0-9A-Za-z]//g' >"$work/screen"
  [ "$status" -eq 0 ] || fail "$line (interactive): exit $status: $(tail -c 2000 "$work/screen")"
}
# Whether the last interactive run showed `text`; blanks do not count, since Wine's console moves
# the cursor over blank cells instead of writing them.
showed() {
  [[ "$(tr -d ' ' <"$work/screen")" == *"${1// /}"* ]]
}
# The settings of the image at a DOS path, read by the unpacked program; an image it cannot read
# gives its name instead, so that two such never compare equal.
settings_of() {
  local json
  if json="$("$wine" "$(unix_path 'C:\Tools\Vostrelix\vostrelix.exe')" --show --json "$1" 2>&1)" &&
    jq -eS .settings <<<"$json" 2>/dev/null; then
    return
  fi
  echo "unreadable: $1: $json"
}

echo "step 1: unpack the zip into C:\\Tools\\Vostrelix (Extract All)"
require_text 'type `C:\Tools\Vostrelix` as the folder'
require_text 'The program is then `C:\Tools\Vostrelix\vostrelix.exe`.'
mkdir -p "$(unix_path 'C:\Tools\Vostrelix')"
(cd "$(unix_path 'C:\Tools\Vostrelix')" && cmake -E tar xf "$zip")
[ -f "$(unix_path 'C:\Tools\Vostrelix\vostrelix.exe')" ] ||
  { echo "guide: C:\\Tools\\Vostrelix\\vostrelix.exe is not there after step 1" >&2; exit 1; }
# The guide's table of the zip's files is the zip's listing.
listed="$(sed -n '/^The zip holds/,/^## /s/^| `\([^`]*\)` |.*/\1/p' "$guide" | tr '\\' / | sort)"
held="$(cd "$(unix_path 'C:\Tools\Vostrelix')" && find . -type f | sed 's|^\./||' | sort)"
[ "$listed" = "$held" ] || fail "the guide lists [$(echo $listed)], the zip holds [$(echo $held)]"

echo "step 2: the example image in a folder of its own, C:\\PIC\\switch"
require_text 'copy `C:\Tools\Vostrelix\examples\DTMF-ZEL.HEX` there instead'
folder='C:\PIC\switch'
mkdir -p "$(unix_path "$folder")"
cp "$(unix_path 'C:\Tools\Vostrelix\examples\DTMF-ZEL.HEX')" "$(unix_path "$folder")/"
image="$(unix_path "$folder")/DTMF-ZEL.HEX"
example="$work/example.hex"
cp "$image" "$example"

echo "steps 3 and 4: the editor by its full path, in a Command Prompt in that folder"
require_text 'The prompt reads `C:\PIC\switch>`.'
# Escape at the first question: the file is left exactly as it was.
interactive 'C:\Tools\Vostrelix\vostrelix.exe' '\x1b'
showed "Program aborted by user!" || fail "Escape: no abort message: $(cat -v "$work/screen")"
cmp -s "$image" "$example" || fail "Escape changed DTMF-ZEL.HEX"
[ ! -e "$(unix_path "$folder")/actual.hex" ] || fail "Escape left actual.hex"
# With --backup, the seven questions up to the device ID kept with Enter, the ID typed, the rest
# kept: saved, with the old image beside it.
require_text '`C:\Tools\Vostrelix\vostrelix.exe --backup` keeps the old image as `DTMF-ZEL.HEX~`.'
interactive 'C:\Tools\Vostrelix\vostrelix.exe --backup' '\r\r\r\r\r\r\r12\r\r\r\r\r\r\r\r\r\r\r'
cmp -s "$example" "$image~" || fail "--backup: DTMF-ZEL.HEX~ is not the image before the edit"
showed "Updating DTMF-ZEL.HEX file... done!" || fail "the editor did not save: $(cat -v "$work/screen")"
[ "$(settings_of 'C:\PIC\switch\DTMF-ZEL.HEX' | jq -r '."device-id"')" = 12 ] ||
  fail "the device ID typed is not in the image: $(settings_of 'C:\PIC\switch\DTMF-ZEL.HEX')"

echo "the commands without the questions"
run 'C:\Tools\Vostrelix\vostrelix.exe --show'
expect_out "Device ID:  12" "--show"
before_set="$work/before-set.hex"
cp "$image" "$before_set"
run 'C:\Tools\Vostrelix\vostrelix.exe --set minutes=45 --set ch3.key=7 --backup'
require_text '(`minutes 30 -> 45`)'
expect_out "minutes 30 -> 45" "--set"
expect_out "ch3.key 3 -> 7" "--set"
cmp -s "$before_set" "$image~" || fail "--backup: DTMF-ZEL.HEX~ is not the image before the set"
[ "$(settings_of 'C:\PIC\switch\DTMF-ZEL.HEX' | jq -r '.minutes, ."ch3.key"' | tr '\n' ' ')" = "45 7 " ] ||
  fail "--set: the image holds $(settings_of 'C:\PIC\switch\DTMF-ZEL.HEX')"

# The carry-over: a new firmware image (the example as it came) in C:\PIC\new.
require_text 'a new firmware image in `C:\PIC\new`'
mkdir -p "$(unix_path 'C:\PIC\new')"
cp "$example" "$(unix_path 'C:\PIC\new\DTMF-ZEL.HEX')"
run 'C:\Tools\Vostrelix\vostrelix.exe --show --json > settings.json'
run 'C:\Tools\Vostrelix\vostrelix.exe --apply settings.json C:\PIC\new\DTMF-ZEL.HEX'
[ "$(settings_of 'C:\PIC\new\DTMF-ZEL.HEX')" = "$(settings_of 'C:\PIC\switch\DTMF-ZEL.HEX')" ] ||
  fail "--apply: C:\\PIC\\new\\DTMF-ZEL.HEX does not hold the settings of C:\\PIC\\switch's"

# "Any folder or file name works, whatever its characters", names with blanks in double quotes:
# the same carry-over with names outside the code pages of western Windows. The settings file is
# opened by the C runtime in the process code page, UTF-8 by the manifest; without it, Wine
# answered "přepínač.json: cannot be read".
require_text 'A name with blanks goes in double quotes'
require_text 'any folder or file name works, whatever its characters'
other='C:\PIC\jednotka č. 5'
mkdir -p "$(unix_path "$other")"
cp "$example" "$(unix_path "$other")/DTMF-ZEL.HEX"
typed 'C:\Tools\Vostrelix\vostrelix.exe --show --json > přepínač.json' ||
  fail "--show --json > přepínač.json: exit $?: $(cat "$work/err")"
typed "C:\\Tools\\Vostrelix\\vostrelix.exe --apply přepínač.json \"$other\\DTMF-ZEL.HEX\"" ||
  fail "--apply přepínač.json \"$other\\DTMF-ZEL.HEX\": exit $?: $(cat "$work/err")"
[ "$(settings_of "$other\DTMF-ZEL.HEX")" = "$(settings_of 'C:\PIC\switch\DTMF-ZEL.HEX')" ] ||
  fail "--apply přepínač.json did not carry the settings to $other"

run 'C:\Tools\Vostrelix\vostrelix.exe --help'
expect_out "--output NEW" "--help"

if [ "$failures" -ne 0 ]; then
  echo "guide: $failures step(s) of WINDOWS.md do not work as written" >&2
  exit 1
fi
echo "guide: every step of WINDOWS.md works as written"
