#!/usr/bin/env bash
# Runs every fuzz target of a build's output folder within a time budget:
#   fuzz.sh OUT_DIR
# Each target runs min(ORV_FUZZ_SECONDS, ORV_FUZZ_BUDGET / targets) seconds, ORV_JOBS at a time,
# from OUT_DIR (where the libraries and dlls/ lie). A crash prints the end of its log and fails.
set -euo pipefail
out=$(cd "$1" && pwd)
jobs=${ORV_JOBS:-$(nproc)}
max_seconds=${ORV_FUZZ_SECONDS:-20}
budget=${ORV_FUZZ_BUDGET:-300}
logs="$out/../fuzz-logs"
mkdir -p "$logs"

targets=()
for f in "$out"/fuzz/*; do
  [ -f "$f" ] && [ -x "$f" ] && targets+=("$f")
done
n=${#targets[@]}
if [ "$n" -eq 0 ]; then
  echo "fuzz: no targets in $out/fuzz" >&2
  exit 1
fi
seconds=$((budget / n))
[ "$seconds" -gt "$max_seconds" ] && seconds=$max_seconds
[ "$seconds" -lt 1 ] && seconds=1
echo "fuzz: $n targets, ${seconds} s each, $jobs at a time"

# With the shared sanitizer run-time, libFuzzer's link puts the C++ library ahead of it; preloading
# the run-time puts it first again, as the sanitizer requires.
runtime=$(ldd "${targets[0]}" | grep -o '/[^ ]*libclang_rt\.asan[^ ]*\.so' | head -1 || true)

run_one() {
  local f=$1 name
  name=$(basename "$f")
  if (cd "$out" && LD_PRELOAD="$runtime${LD_PRELOAD:+:$LD_PRELOAD}" "$f" -max_total_time="$seconds" -print_final_stats=0 >/dev/null 2>"$logs/$name.log"); then
    echo "fuzz: $name ok ($(grep -Eo 'Done [0-9]+ runs' "$logs/$name.log" | tail -1 || true))"
  else
    echo "fuzz: $name FAILED" >&2
    tail -50 "$logs/$name.log" >&2
    return 1
  fi
}

failed=0
pids=()
for f in "${targets[@]}"; do
  run_one "$f" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do
  wait "$p" || failed=1
done
[ "$failed" -eq 0 ] || { echo "fuzz: a target failed" >&2; exit 1; }
echo "fuzz: $n targets passed in $((n * seconds)) target-seconds"
