#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite twice: a normal
# build, then under AddressSanitizer + UndefinedBehaviorSanitizer; the thread
# tests also run under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
tools/lint.sh --format-only
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRENNIC_SANITIZE=ON \
      -DTRENNIC_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"

CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DTRENNIC_TSAN=ON -DTRENNIC_BUILD_BENCH=OFF -DTRENNIC_BUILD_GUI=OFF
cmake --build build-tsan -j "$jobs" --target threads_tests

echo "== ThreadSanitizer: thread tests"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L threads --output-on-failure -j "$jobs" \
  --no-tests=ignore
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 TRENNIC_SWEEP_THINNING=4 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
echo "== Normal build"
ctest --test-dir build --output-on-failure -j "$jobs"
tools/package-test.sh build

# A real kernel under QEMU with the drives served over usbredir (tests/kernel).
echo "== Kernel suite"
status=0
tests/kernel/run.sh build || status=$?
((status == 0 || status == 77))

# Each libFuzzer target for a short fixed time (instrumented kit, clang).
echo "== Fuzz targets"
tools/fuzz.sh 10

# The Windows build under wine (tools/windows-test.sh; TRENNIC_SKIP_WINDOWS=1 leaves it out).
if [[ -z ${TRENNIC_SKIP_WINDOWS:-} ]]; then
  echo "== Windows (mingw-w64 cross build, under wine)"
  tools/windows-test.sh build-win64
fi
