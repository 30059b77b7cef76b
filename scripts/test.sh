#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer + UBSan) and runs every test in both,
# after the fuzzers' corpus replay and a bounded fuzzing run; the package checks (label package:
# two Release builds and lintian) run last, once. JOBS limits the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
jobs="${JOBS:-$(nproc)}"
# The benchmark programs are built too, so that a change of the code they call cannot leave them
# behind unseen.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTRELIX_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVOSTRELIX_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
echo "== fuzzing (corpus replay and a bounded run of each target)"
bash scripts/fuzz.sh
echo "== tests (plain build)"
ctest --test-dir build --output-on-failure -j"$jobs" -LE package
echo "== tests (sanitizer build)"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
echo "== package checks (package, lintian, install, changelog, reproducibility)"
# Registered in a build directory of their own, which builds nothing itself: a plain ctest in
# build keeps running the program's tests alone.
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTRELIX_PACKAGE_TESTS=ON \
  >/dev/null
ctest --test-dir build-package --output-on-failure -j"$jobs" --no-tests=error -L package
