#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and UBSan and runs every test;
# then builds the benchmarks (Release) and the fuzz targets (clang) and runs each fuzz target for
# a bounded time. Fails when anything fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$top/scripts/setup.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S "$top" -B "$top/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON >/dev/null
cmake --build "$top/build/asan" -j "$jobs"
(cd "$top/build/asan" && ctest --output-on-failure -j "$jobs" --timeout 300)

cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCH=ON >/dev/null
cmake --build "$top/build/bench" -j "$jobs"

CC=clang CXX=clang++ cmake -S "$top" -B "$top/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORV_TESTS=OFF -DORV_FUZZ=ON >/dev/null
cmake --build "$top/build/fuzz" -j "$jobs"
fuzz_seconds=${ORV_FUZZ_SECONDS:-20}
for f in "$top"/build/fuzz/out/fuzz/*; do
  [ -x "$f" ] || continue
  echo "fuzz: $(basename "$f") for ${fuzz_seconds}s"
  (cd "$top/build/fuzz/out" && "$f" -max_total_time="$fuzz_seconds" -print_final_stats=0 >/dev/null 2>"$top/build/fuzz/$(basename "$f").log") \
    || { tail -50 "$top/build/fuzz/$(basename "$f").log"; exit 1; }
done
echo "all tests, benchmarks build and fuzz runs passed"
