#!/bin/bash
# The layer check itself: on a copy of the sources it passes, and with one upward include planted
# it fails and names that file, line and edge.
# Usage: check_layers_test.sh CHECK_SCRIPT SOURCE_DIR
set -u

check=${1:?usage: check_layers_test.sh CHECK_SCRIPT SOURCE_DIR}
source_dir=${2:?usage: check_layers_test.sh CHECK_SCRIPT SOURCE_DIR}
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A fresh copy of the sources in the scratch folder.
copySources() {
  rm -rf "$scratch/src"
  cp -r "$source_dir" "$scratch/src" || exit 1
}

copySources
if ! output=$(bash "$check" "$scratch/src" 2>&1); then
  fail "an unchanged copy of the sources is refused:"$'\n'"$output"
fi

# Planted include: the file it goes into, the line, and the edge the check must name.
cases=(
  'text/cp437.h|#include "console/console.h"|text -> console'
  'screen/text_screen.cpp|#include "terminal/terminal.h"|screen -> terminal'
  'terminal/terminal.h|#include "console/console.h"|terminal -> console'
  'console/console.h|#include "editor/main_flow.h"|console -> editor'
  'image/posix/file_calls.h|#include "editor/credit.h"|image -> editor'
  'terminal/line_terminal.cpp|#include "support/scripted_terminal.h"|terminal -> support'
  'editor/credit.cpp|  #  include "unknown/thing.h"|editor -> unknown'
)
for planted in "${cases[@]}"; do
  IFS='|' read -r file include edge <<<"$planted"
  copySources
  target="$scratch/src/$file"
  [[ -f $target ]] || { fail "$file is not in the sources; the case needs another file"; continue; }
  line=$(($(wc -l <"$target") + 1))
  echo "$include" >>"$target"
  if output=$(bash "$check" "$scratch/src" 2>&1); then
    fail "$edge planted in $file passes the check"
  elif ! grep -qF "$scratch/src/$file:$line: $edge " <<<"$output"; then
    fail "$edge planted in $file at line $line is not named:"$'\n'"$output"
  fi
done

# A folder with no row in the table is not waved through.
copySources
mkdir -p "$scratch/src/gadgets"
echo '#include "text/cp437.h"' >"$scratch/src/gadgets/gadget.cpp"
if output=$(bash "$check" "$scratch/src" 2>&1) || ! grep -qF "gadgets" <<<"$output"; then
  fail "a folder that is not a layer is not refused:"$'\n'"$output"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the layer check refuses every planted upward include"
