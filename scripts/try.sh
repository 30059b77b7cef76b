#!/usr/bin/env bash
# Builds the editor and starts it on a scratch copy of the bundled example image; arguments go to
# the editor (scripts/try.sh --plain asks the prompts as lines).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_missing "${BUILD_PACKAGES[@]}"
cmake -S . -B build -DVOSTRELIX_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vostrelix
mkdir -p scratch
cp examples/DTMF-ZEL.HEX scratch/DTMF-ZEL.HEX
cd scratch
exec ../build/vostrelix "$@"
