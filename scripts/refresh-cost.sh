#!/usr/bin/env bash
# The cost of the page's refreshes in PowerShell processes and time, before
# and after a change, in one run: the Linux build of BEFORE (default: the
# commit before the shared rule book) is built beside ours under
# build/refresh-cost, and both run against this build's simulator with its
# cost model. The figures of docs/performance.md, "Refreshes and PowerShell".
#
#   scripts/refresh-cost.sh [BEFORE]    (about 12 minutes; RULES=50,500,1000 and
#                                       MINUTES=3 choose the points)
set -euo pipefail
cd "$(dirname "$0")/.."
before=$(git rev-parse "${1:-fa85cc9c955193e354a0363a6e26bc806ccd24e3}")
dir="build/refresh-cost/before-${before:0:12}"
if [ ! -x "$dir/build/brandmauer-posten" ]; then
  rm -rf "$dir"
  mkdir -p "$dir/src"
  git archive "$before" | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir/build" --target brandmauer-posten >/dev/null
fi
cmake --build build/linux --target brandmauer-posten bmp_sim >/dev/null
python3 scripts/refresh_cost.py build/linux/sim "before=$dir/build/brandmauer-posten" \
  "after=build/linux/brandmauer-posten"
