#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it. Arguments go to the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TESTS=OFF >/dev/null
cmake --build "$top/build/run"
cd "$top/build/run/out"
exec ./OrvathTolvane "$@"
