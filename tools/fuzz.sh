#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, the kit's rooms instrumented) and runs
# each for a short, fixed time. A crash stops the script with the target's
# report and leaves the input as build-fuzz/crash-*.
#   tools/fuzz.sh [SECONDS]   (10 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
jobs=$(nproc)
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTRENNIC_FUZZ=ON -DTRENNIC_BUILD_GUI=OFF -DTRENNIC_BUILD_BENCH=OFF >/dev/null
targets=()
for src in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"
for target in "${targets[@]}"; do
  echo "== fuzz: $target (${seconds} s)"
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  log="build-fuzz/$target.log"
  # Seeds kept in the repository start the slow targets from a sound input.
  seeds=""
  if [ -d "fuzz/corpus/$target" ]; then seeds="fuzz/corpus/$target"; fi
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build-fuzz/crash-"$target"- "$corpus" $seeds >"$log" 2>&1; then
    cat "$log"
    echo "fuzz: $target failed (log: $log)" >&2
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || tail -n 1 "$log"
done
