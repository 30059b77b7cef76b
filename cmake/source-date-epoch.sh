#!/bin/sh
# Runs a link with SOURCE_DATE_EPOCH set from the last commit (unless the caller set it), which the
# linker writes as the PE header's time stamp: two builds of one commit give the same exe.
# Without git history the stamp is 0, still no build time.
source_dir=$1
shift
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=
  [ -n "$SOURCE_DATE_EPOCH" ] || SOURCE_DATE_EPOCH=0
  export SOURCE_DATE_EPOCH
fi
exec "$@"
