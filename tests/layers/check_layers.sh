#!/bin/bash
# Fails when a source folder includes one that is not below it: each layer uses only its own
# folder and those the table lists.
# Usage: check_layers.sh SOURCE_DIR (the src folder).
set -u

source_dir=${1:?usage: check_layers.sh SOURCE_DIR}

# What each layer may include besides itself.
declare -A allowed=(
  [text]=""
  [screen]="text"
  [terminal]="screen text"
  [console]="terminal screen text"
  [image]="text"
  [editor]="image console terminal screen text"
)

if [[ ! -d $source_dir ]]; then
  echo "check_layers: no folder $source_dir" >&2
  exit 2
fi

failed=0
for folder in "$source_dir"/*/; do
  layer=$(basename "$folder")
  if [[ ! -v allowed[$layer] ]]; then
    echo "$source_dir/$layer: a folder that is not a layer; give it a row in check_layers.sh"
    failed=1
    continue
  fi
  # Every quoted include with a folder in it, in the layer's files at any depth.
  while IFS=: read -r file line text; do
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^/\"]+)/ ]] || continue
    target=${BASH_REMATCH[1]}
    [[ $target == "$layer" ]] && continue
    [[ " ${allowed[$layer]} " == *" $target "* ]] && continue
    echo "$file:$line: $layer -> $target is not allowed: $(echo "$text" | sed 's/^[[:space:]]*//')"
    failed=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" | sort -t: -k1,1 -k2,2n)
done

if [[ $failed -ne 0 ]]; then
  echo "check_layers: a lower folder includes a higher one (see above)"
  exit 1
fi
echo "check_layers: every include in $source_dir points down"
