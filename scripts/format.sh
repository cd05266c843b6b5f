#!/usr/bin/env bash
# Checks that every C++ source of the project matches .clang-format (Debian's clang-format);
# with --fix, formats them in place. Fails, naming the files, when one does not match.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -- '*.cpp' '*.h' '*.cc' '*.hpp'; }
else
  list() {
    find app libs platform sim tests include fuzz bench \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' \
      -o -name '*.hpp' \) -print0
  }
fi
jobs=${ORV_JOBS:-$(nproc)}
if ! list | xargs -0 -P "$jobs" -n 40 clang-format --style=file "${mode[@]}"; then
  echo "Sources do not match .clang-format: run bash scripts/format.sh --fix" >&2
  exit 1
fi
