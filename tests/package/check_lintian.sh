#!/usr/bin/env bash
# Runs lintian with Debian's own profile on the built package; any error or warning fails.
# usage: check_lintian.sh PACKAGE_BUILD_DIR
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/require_tool.sh"
debs=("$1"/vostrelix_*.deb)
[ -f "${debs[0]}" ] || { echo "no package in $1"; exit 1; }
require_tool lintian lintian
# Informational and pedantic tags are shown too, so a new one is seen (README, "Packaging").
status=0
output=$(lintian --profile debian --display-info --pedantic --fail-on error,warning "${debs[@]}" 2>&1) ||
  status=$?
grep -v '^running with root privileges' <<<"$output" || true
[ "$status" -eq 0 ] || { echo "lintian failed (status $status)"; exit 1; }
echo "lintian: no error or warning on $(basename "${debs[0]}")"
