#!/usr/bin/env bash
# Installs what is needed, checks the sources' layout against .clang-format, builds everything
# once (clang, -O2, AddressSanitizer + UBSan, fuzz coverage), runs every test against that build,
# checks that the benchmarks build, and runs the fuzz targets within a time budget. Fails when
# anything fails; prints the wall time of each phase at the end, also after a failure.
#
#   ORV_FUZZ_SECONDS  longest run of one fuzz target (default 20)
#   ORV_FUZZ_BUDGET   seconds of fuzzing in all, split evenly over the targets (default 300)
#   ORV_JOBS          parallel jobs (default: the cores this process may use)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/ci"
jobs=${ORV_JOBS:-$(nproc)}

phases=()
phase_start=$SECONDS
phase_name=""
begin_phase() {
  end_phase
  phase_name=$1
  phase_start=$SECONDS
}
end_phase() {
  if [ -n "$phase_name" ]; then
    phases+=("$(printf '%-10s %5d s' "$phase_name" $((SECONDS - phase_start)))")
  fi
  phase_name=""
}
report() {
  local rc=$?
  end_phase
  echo "---- time per phase (${jobs} jobs) ----"
  local p
  for p in "${phases[@]}"; do echo "$p"; done
  printf '%-10s %5d s\n' total "$SECONDS"
  [ "$rc" -eq 0 ] || echo "FAILED (exit $rc)"
}
trap report EXIT

begin_phase setup
bash "$top/scripts/setup.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

begin_phase format
bash "$top/scripts/format.sh"

begin_phase configure
# -O2 as the program ships; line tables are all a sanitizer report needs, and lld links the
# sanitized binaries in a fraction of the time.
flags="-O2 -gline-tables-only -DNDEBUG"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
  -DORV_SANITIZE=ON -DORV_FUZZ=ON -DORV_BENCH=ON -DORV_TESTS=ON -DORV_UNITY=ON >/dev/null

begin_phase build
cmake --build "$build" -j "$jobs"

begin_phase tests
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)

begin_phase fuzz
bash "$top/scripts/fuzz.sh" "$build/out"

echo "all tests and fuzz runs passed, benchmarks built"
