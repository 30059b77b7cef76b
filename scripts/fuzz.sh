#!/usr/bin/env bash
# Builds the libFuzzer targets, replays their corpus and regressions, and fuzzes each for a bounded time.
#
# Usage: scripts/fuzz.sh [seconds per target, default 12]
# New corpus entries go to a scratch directory and are thrown away; crashes are kept under
# build-fuzz/artifacts/<target>/. Exits non-zero when any target fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-12}"
build="$root/build-fuzz"
targets=(fuzz_line_reader fuzz_image_reader fuzz_round_trip fuzz_address_reader fuzz_field_editor)

# The one prerequisite this script takes care of: clang with its libFuzzer runtime.
fuzzer_toolchain_works() {
  local probe
  probe="$(mktemp -d)"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  local ok=0
  command -v clang++ >/dev/null 2>&1 &&
    clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 ||
    ok=1
  rm -rf "$probe"
  return $ok
}
if ! fuzzer_toolchain_works; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing clang and its libFuzzer runtime"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
  fuzzer_toolchain_works || { echo "clang++ cannot link -fsanitize=fuzzer" >&2; exit 1; }
fi

generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DVOSTRELIX_FUZZ=ON \
  -DVOSTRELIX_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  echo "building the fuzzers FAILED" >&2
  exit 1
fi

# Private directories of the fuzzers and their new corpus entries; in memory where possible,
# since every round trip writes and flushes files.
scratch_base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch="$(mktemp -d "$scratch_base/vx-fuzz-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
# Undefined behaviour is reported and then fatal, so libFuzzer keeps the input.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

failed=()
summary=()
for t in "${targets[@]}"; do
  dict="$root/fuzz/hex.dict"
  [ "$t" = fuzz_field_editor ] && dict="$root/fuzz/keys.dict"
  corpus="$root/fuzz/corpus/$t"
  artifacts="$build/artifacts/$t"
  new="$scratch/corpus-$t"
  log="$build/$t.log"
  mkdir -p "$artifacts" "$new"
  common=(-rss_limit_mb=2048 -timeout=10 "-artifact_prefix=$artifacts/")
  start=$(date +%s%N)
  status=ok

  # Every input that once failed, then every seed, must pass before any fuzzing.
  regressions=()
  if [ -d "$root/fuzz/regressions/$t" ]; then
    while IFS= read -r -d '' f; do regressions+=("$f"); done \
      < <(find "$root/fuzz/regressions/$t" -type f -print0 | sort -z)
  fi
  : >"$log"
  if [ ${#regressions[@]} -gt 0 ] && ! "$build/$t" "${common[@]}" "${regressions[@]}" >>"$log" 2>&1; then
    status="FAILED (regression replay)"
  elif ! "$build/$t" "${common[@]}" -runs=0 "$corpus" >>"$log" 2>&1; then
    status="FAILED (corpus replay)"
  elif ! "$build/$t" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    "-dict=$dict" "$new" "$corpus" >>"$log" 2>&1; then
    status="FAILED"
  fi
  tenths=$((($(date +%s%N) - start) / 100000000))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  line=$(printf '%-18s %-28s %9s executions  %6s/s  %3d.%d s  (%d regressions, %d seeds)' "$t" "$status" \
    "${runs:-?}" "${rate:-?}" $((tenths / 10)) $((tenths % 10)) "${#regressions[@]}" "$(find "$corpus" -type f | wc -l)")
  echo "$line"
  summary+=("$line")
  if [ "$status" != ok ]; then
    failed+=("$t")
    grep -E 'PROPERTY FAILED|ERROR: |SUMMARY: |Test unit written|runtime error|terminate called|what\(\)' "$log" | head -n 8 | sed 's/^/    /'
    echo "    full log: $log"
  fi
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed: ${#targets[@]} targets, ${seconds} s each"
