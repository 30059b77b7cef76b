#!/usr/bin/env bash
# Builds the benchmark programs (Release, build-bench) and prints every figure; nothing passes or fails.
#   scripts/bench.sh [terminal] [images] [units]   the sections named, or all three
set -euo pipefail
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(terminal images units)
for s in "${sections[@]}"; do
  case "$s" in
    terminal | images | units) ;;
    *) echo "usage: scripts/bench.sh [terminal] [images] [units]" >&2; exit 2 ;;
  esac
done
want() { printf '%s\n' "${sections[@]}" | grep -qx "$1"; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
bench="$build/bench"
rounds=5

. "$root/scripts/packages.sh"
# GNU time reads the interactive run's peak memory; srec_cat is an anchor.
install_missing "${BUILD_PACKAGES[@]}" libvterm-dev srecord time
# The build's own output only when it fails, so the figures stand alone.
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOSTRELIX_BENCH=ON \
         -DVOSTRELIX_TESTS=OFF &&
       cmake --build "$build" -j"$(nproc)" --target vostrelix vx_bench_terminal vx_bench_echo \
         vx_bench_rewrite vx_bench_image vx_bench_run vx_bench_readblock; } >"$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vostrelix-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "== machine"
echo "date:   $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
echo "nproc:  $(nproc)"
echo "cpu:    $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "kernel: $(uname -r)"
echo "disk:   $(df -T "$work" | awk 'NR == 2 { print $2 " on " $1 }') (the temporary directory)"
echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"

vx="$build/vostrelix"

# Prints "A / B = ratio" from two lines of vx_bench_run's output.
ratio() {
  awk -v a="$2" -v b="$3" '
    $1 == a { for (i = 2; i <= NF; ++i) if ($i ~ /^median_ms=/) x = substr($i, 11) }
    $1 == b { for (i = 2; i <= NF; ++i) if ($i ~ /^median_ms=/) y = substr($i, 11) }
    END { if (y > 0) printf "  median %s / %s = %.2f\n", a, b, x / y }' "$1"
}

# Prints arguments as a shell would take them back: quoted where they hold a space or a sign,
# each --cmd on a line of its own.
shown() {
  local a out=""
  for a in "$@"; do
    case "$a" in
      --cmd) out+=$' \\\n     --cmd' ;;
      *[[:space:]\'\"\$\;\&\|\<\>\*\{\}]*) out+=" '${a//\'/\'\\\'\'}'" ;;
      *) out+=" $a" ;;
    esac
  done
  printf '%s\n' "${out# }"
}

if want terminal; then
  echo
  echo "== terminal: $bench/vx_bench_terminal"
  (cd "$work" && "$bench/vx_bench_terminal")
fi

if want images; then
  for mib in 1 64; do
    dir="$work/image-$mib"
    mkdir "$dir"
    bytes="$("$bench/vx_bench_image" $((mib * 1048576)) "$dir/DTMF-ZEL.HEX" "$root/examples/DTMF-ZEL.HEX")"
    cp "$dir/DTMF-ZEL.HEX" "$work/generated-$mib.hex"
    echo
    echo "== rewrite of a generated $mib MiB image ($bytes bytes), $rounds rounds after 1 warm-up, sync before each run"
    echo "   $bench/vx_bench_run -r $rounds -w 1 -C DIR --sync --cmd floor /bin/true --cmd vostrelix $bench/vx_bench_rewrite" \
         "--cmd cp cp DTMF-ZEL.HEX copy.hex --cmd cp+sync cp DTMF-ZEL.HEX copy.hex ';' sync copy.hex" \
         "--cmd srec_cat srec_cat -Disable_Sequence_Warnings DTMF-ZEL.HEX -Intel -o out.hex -Intel"
    "$bench/vx_bench_run" -r "$rounds" -w 1 -C "$dir" --sync \
      --cmd floor /bin/true \
      --cmd vostrelix "$bench/vx_bench_rewrite" \
      --cmd cp cp DTMF-ZEL.HEX copy.hex \
      --cmd cp+sync cp DTMF-ZEL.HEX copy.hex ';' sync copy.hex \
      --cmd srec_cat srec_cat -Disable_Sequence_Warnings DTMF-ZEL.HEX -Intel -o out.hex -Intel |
      tee "$work/run-$mib.txt"
    ratio "$work/run-$mib.txt" vostrelix cp+sync
    ratio "$work/run-$mib.txt" vostrelix cp
    changed="$( (cmp -l "$work/generated-$mib.hex" "$dir/DTMF-ZEL.HEX" || true) | wc -l)"
    srec="$(srec_cat -Disable_Sequence_Warnings "$dir/DTMF-ZEL.HEX" -Intel -o /dev/null -Intel >/dev/null 2>&1 && echo accepts || echo REFUSES)"
    echo "  the rewritten image: $changed bytes differ from the generated one (CH#1 mode 0 and its checksum); srec_cat $srec it"
  done

  # The scripted modes on the same 64 MiB image, each through sh so that standard output can go to
  # /dev/null; the anchors go through sh as well, and the program's start (--version) is a floor. The two sets alternate one key, so every run
  # really changes the image in place.
  echo
  echo "== scripted runs on the generated 64 MiB image, $rounds rounds after 1 warm-up, sync before each run"
  scripted_cmds=(--cmd floor sh -c true
    --cmd version sh -c "'$vx' --version >/dev/null"
    --cmd set-9 sh -c "'$vx' --set ch2.key=9 >/dev/null"
    --cmd set-8 sh -c "'$vx' --set ch2.key=8 >/dev/null"
    --cmd cp+sync sh -c 'cp DTMF-ZEL.HEX copy.hex; sync copy.hex'
    --cmd show-json sh -c "'$vx' --show --json >/dev/null"
    --cmd cat sh -c 'cat DTMF-ZEL.HEX >/dev/null')
  echo "   $bench/vx_bench_run -r $rounds -w 1 -C DIR --sync ${scripted_cmds[*]}"
  "$bench/vx_bench_run" -r "$rounds" -w 1 -C "$work/image-64" --sync "${scripted_cmds[@]}" |
    tee "$work/scripted-64.txt"
  ratio "$work/scripted-64.txt" set-9 cp+sync
  ratio "$work/scripted-64.txt" set-8 cp+sync
  ratio "$work/scripted-64.txt" show-json cat
  srec="$(srec_cat -Disable_Sequence_Warnings "$work/image-64/DTMF-ZEL.HEX" -Intel -o /dev/null -Intel >/dev/null 2>&1 && echo accepts || echo REFUSES)"
  echo "  after the sets: $("$vx" --show --json "$work/image-64/DTMF-ZEL.HEX" | grep '"ch2.key"' | tr -d ' ,'); srec_cat $srec the image"

  echo
  echo "== where the 64 MiB rewrite's time goes: (cd DIR && $bench/vx_bench_rewrite --phases), 3 runs, sync before each"
  for _ in 1 2 3; do
    sync
    (cd "$work/image-64" && "$bench/vx_bench_rewrite" --phases)
  done

  echo
  echo "== read() of the 64 MiB image into a 256 KiB block: $bench/vx_bench_readblock FILE"
  "$bench/vx_bench_readblock" "$work/image-64/DTMF-ZEL.HEX"

  # The scripted modes on an image in the layout srec_cat writes by default (32-byte records, LF
  # line ends), which the editor reads by address: the maker's image converted by srec_cat, after
  # bulk records of 32 bytes. The same commands as above; a 1 MiB image beside the 64 MiB one
  # shows whether memory stays flat.
  srec_cat "$root/examples/DTMF-ZEL.HEX" -Intel -o "$work/example-32.hex" -Intel
  for mib in 1 64; do
    dir="$work/image32-$mib"
    mkdir "$dir"
    bytes="$("$bench/vx_bench_image" --record-bytes 32 $((mib * 1048576)) "$dir/DTMF-ZEL.HEX" "$work/example-32.hex")"
    cp "$dir/DTMF-ZEL.HEX" "$work/generated32-$mib.hex"
    echo
    echo "== scripted runs on a generated $mib MiB image of 32-byte records, LF ($bytes bytes), $rounds rounds after 1 warm-up, sync before each run"
    echo "   $bench/vx_bench_image --record-bytes 32 BYTES DIR/DTMF-ZEL.HEX EXAMPLE-32 (EXAMPLE-32: srec_cat examples/DTMF-ZEL.HEX -Intel -o EXAMPLE-32 -Intel)"
    echo "   $bench/vx_bench_run -r $rounds -w 1 -C DIR --sync ${scripted_cmds[*]}"
    if "$bench/vx_bench_run" -r "$rounds" -w 1 -C "$dir" --sync "${scripted_cmds[@]}" |
      tee "$work/scripted32-$mib.txt"; then
      ratio "$work/scripted32-$mib.txt" set-9 cp+sync
      ratio "$work/scripted32-$mib.txt" set-8 cp+sync
      ratio "$work/scripted32-$mib.txt" show-json cat
    else
      echo "  a command failed; no figures for this image"
    fi
    changed="$( (cmp -l "$work/generated32-$mib.hex" "$dir/DTMF-ZEL.HEX" || true) | wc -l)"
    srec="$(srec_cat -Disable_Sequence_Warnings "$dir/DTMF-ZEL.HEX" -Intel -o /dev/null -Intel >/dev/null 2>&1 && echo accepts || echo REFUSES)"
    echo "  after the sets: $changed bytes differ from the generated image (ch2.key 2 -> 8: one digit and the checksum); $("$vx" --show --json "$dir/DTMF-ZEL.HEX" | grep '"ch2.key"' | tr -d ' ,'); srec_cat $srec it"
  done
fi

# Many units from one image. The table gives each row a device ID of 00 to 99 in turn and a
# channel-1 key of 1, 6, 7, 8 or 9 (the example's other keys are 2 to 5, so every row's keys stay
# distinct); its rows repeat IDs and key sets, so --units warns of them on standard error.
unit_table() {
  awk -v n="$1" 'BEGIN {
    print "file,device-id,ch1.key"
    split("1 6 7 8 9", key, " ")
    for (i = 0; i < n; ++i) printf "out/unit%d.hex,%02d,%s\n", i, i % 100, key[i % 5 + 1]
  }'
}

# A folder holding the example image and a table of $2 rows, every output to go under out/.
unit_folder() {
  mkdir -p "$1/out"
  cp "$root/examples/DTMF-ZEL.HEX" "$1/DTMF-ZEL.HEX"
  unit_table "$2" >"$1/units.csv"
}

if want units; then
  # The commands name the program by VX, so that they read as a user would type them.
  export VX="$vx"
  units="$work/units"
  unit_folder "$units" 1000
  # The same 1 000 units by --units, by a loop of cp + sync FILE (each copy flushed, as durable
  # as a unit) and by a shell loop of --set runs reading the same table (each output the row's
  # own, so the loop's files equal the table's); a loop of --version shows the share of the
  # program's 1 000 starts. Each run begins with out/ empty.
  units_cmds=(--cmd units sh -c '"$VX" --units units.csv DTMF-ZEL.HEX >/dev/null 2>units.err'
    --cmd cp+sync-loop sh -c '{ read -r header; while IFS=, read -r file id key; do cp DTMF-ZEL.HEX "$file" && sync "$file" || exit 1; done; } <units.csv'
    --cmd version-loop sh -c '{ read -r header; while IFS=, read -r file id key; do "$VX" --version >/dev/null || exit 1; done; } <units.csv'
    --cmd set-loop sh -c '{ read -r header; while IFS=, read -r file id key; do "$VX" --set device-id="$id" --set ch1.key="$key" --output "$file" DTMF-ZEL.HEX >/dev/null || exit 1; done; } <units.csv')
  units_prepare='rm -rf out && mkdir out'
  echo
  echo "== --units, 1 000 rows of the example image, $rounds rounds after 1 warm-up, out/ emptied and sync before each run"
  echo "   DIR/units.csv: file,device-id,ch1.key, then out/unit0.hex,00,1 ... out/unit999.hex,99,9; VX=$vx"
  echo "   $(shown "$bench/vx_bench_run" -r "$rounds" -w 1 -C DIR --sync --prepare "$units_prepare" "${units_cmds[@]}")"
  "$bench/vx_bench_run" -r "$rounds" -w 1 -C "$units" --sync --prepare "$units_prepare" \
    "${units_cmds[@]}" | tee "$work/units.txt"
  ratio "$work/units.txt" units set-loop
  ratio "$work/units.txt" units cp+sync-loop
  echo "  warnings of --units on standard error: $(wc -l <"$units/units.err") lines (repeated device IDs and key sets)"

  # The outputs of one --units run, kept for the reading below and compared with those the set
  # loop, run last, left.
  shown_dir="$work/units-shown"
  unit_folder "$shown_dir" 1000
  (cd "$shown_dir" && "$vx" --units units.csv DTMF-ZEL.HEX >/dev/null 2>&1)
  same="$(diff -rq "$units/out" "$shown_dir/out" >/dev/null && echo "byte-identical to" || echo "DIFFERENT from")"
  echo "  the set loop's 1 000 outputs are $same those of --units"
  rm -rf "$units"

  echo
  echo "== peak memory of --units: /usr/bin/time -f %M $vx --units units.csv DTMF-ZEL.HEX, one run each, sync before"
  declare -A rss
  for rows in 1000 100000; do
    dir="$work/units-$rows"
    unit_folder "$dir" "$rows"
    sync
    (cd "$dir" && /usr/bin/time -f '%M %e' -o time.txt "$vx" --units units.csv DTMF-ZEL.HEX >/dev/null 2>units.err)
    read -r kib seconds <"$dir/time.txt"
    rss[$rows]=$kib
    echo "units-$rows maxrss_kib=$kib seconds=$seconds outputs=$(find "$dir/out" -type f | wc -l)"
    rm -rf "$dir"
  done
  echo "  peak RSS, 100 000 rows - 1 000 rows: $((rss[100000] - rss[1000])) KiB"

  # Reading the 1 000 outputs back as one table, against cat of the same files.
  show_cmds=(--cmd floor sh -c true
    --cmd version sh -c '"$VX" --version >/dev/null'
    --cmd show-csv sh -c '"$VX" --show --csv out/*.hex >/dev/null'
    --cmd cat sh -c 'cat out/*.hex >/dev/null')
  echo
  echo "== --show --csv of the 1 000 outputs of --units, $rounds rounds after 1 warm-up, sync before each run"
  echo "   $(shown "$bench/vx_bench_run" -r "$rounds" -w 1 -C DIR --sync "${show_cmds[@]}")"
  "$bench/vx_bench_run" -r "$rounds" -w 1 -C "$shown_dir" --sync "${show_cmds[@]}" |
    tee "$work/show-csv.txt"
  ratio "$work/show-csv.txt" show-csv cat
  # The file, device-id and ch1.key columns of the read-back, sorted, against the table's rows.
  read_back="$(cd "$shown_dir" && "$vx" --show --csv out/*.hex | awk -F, '
    NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
    { print $col["file"] "," $col["device-id"] "," $col["ch1.key"] }' | sort)"
  same="$([ "$read_back" = "$(tail -n +2 "$shown_dir/units.csv" | sort)" ] && echo "the same as" || echo "DIFFERENT from")"
  echo "  the read-back's file, device-id and ch1.key are $same the table's rows"
fi
