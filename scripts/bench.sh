#!/usr/bin/env bash
# Installs, builds optimised and runs every benchmark; each reports beside its baseline.
# Arguments go to the Google Benchmark programs. Then the process benchmark runs the floor and the
# application under Xvfb (PROCESS_RUNS, PROCESS_SETTLE and PROCESS_WINDOW change its runs and
# seconds; PROCESS_RUNS=0 skips it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF -DTAMSEL_BENCHMARKS=ON \
  -DTAMSEL_TEST_SERVICES=ON
for b in "$here"/build-bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  QT_QPA_PLATFORM=offscreen "$b" "$@"
done
if [ "${PROCESS_RUNS:-3}" -gt 0 ]; then
  echo "== process benchmark"
  xvfb-run -a -s "-screen 0 1440x900x24" python3 "$here/bench/process/process_benchmark.py" \
    --build "$here/build-bench" --runs "${PROCESS_RUNS:-3}" --settle "${PROCESS_SETTLE:-5}" \
    --window "${PROCESS_WINDOW:-15}"
fi
