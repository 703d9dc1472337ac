#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and UBSan, runs every test.
# With --optimised-too it then builds again optimised (RelWithDebInfo, no sanitizer) and runs every
# test there as well: the sanitizer's allocator hides faults that only show in what users run.
# Any further arguments go to ctest in each run.
# Usage: scripts/test.sh [--optimised-too] [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
optimised=0
if [ "${1:-}" = "--optimised-too" ]; then optimised=1; shift; fi
"$here/scripts/install-deps.sh"

run_suite() {
  local build=$1; shift
  "$here/scripts/build.sh" "$build" -DTAMSEL_TESTS=ON -DTAMSEL_TEST_SERVICES=ON "$@"
  (cd "$build" && ctest --output-on-failure --parallel "$(nproc)" "${ctest_args[@]}")
}

ctest_args=("$@")
run_suite "$here/build-test" -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=ON -DTAMSEL_TEST_SERVICES=ON
if [ "$optimised" -eq 1 ]; then
  run_suite "$here/build-rel" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_SANITIZE=OFF -DTAMSEL_TEST_SERVICES=ON
fi
