#!/usr/bin/env bash
# Builds the benchmarks in Release (no sanitizers) and runs them:
#   bench.sh [NAME_PATTERN] [benchmark options...]
# e.g. `bash scripts/bench.sh bench_dbc --benchmark_repetitions=3`. Figures are only worth
# comparing when the machine is otherwise idle.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/bench"
pattern=${1:-bench_}
shift || true
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build/out"
for b in bench/*; do
  [ -x "$b" ] || continue
  case "$(basename "$b")" in *"$pattern"*) ;; *) continue ;; esac
  echo "== $(basename "$b")"
  "$b" "$@"
done
