#!/usr/bin/env bash
# Installs what the tests need, then:
#  1. builds the application as users build it (scripts/build-product.sh, into build/) and checks
#     it as they meet it (scripts/check-product.sh): a failure there fails the run at once;
#  2. builds everything with AddressSanitizer and UBSan (build-test/) and runs every test;
#  3. with --optimised-too, builds again optimised as the product is (build-rel/, Release, no
#     sanitizer; compiled while the sanitizer tests run) and runs every test there as well: the
#     sanitizer's allocator hides faults that only show in what users run. Its libraries without
#     test seams are the product's own objects, from the compiler cache.
# Any further arguments go to ctest in each run.
# Usage: scripts/test.sh [--optimised-too] [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
optimised=0
if [ "${1:-}" = "--optimised-too" ]; then optimised=1; shift; fi
"$here/scripts/install-deps.sh"

"$here/scripts/build-product.sh" "$here/build"
"$here/scripts/check-product.sh"

suite_options=(-DTAMSEL_TESTS=ON -DTAMSEL_TEST_SERVICES=ON)
run_suite() {
  (cd "$1" && ctest --output-on-failure --parallel "$(nproc)" "${ctest_args[@]}")
}

ctest_args=("$@")
"$here/scripts/build.sh" "$here/build-test" "${suite_options[@]}" -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=ON
if [ "$optimised" -eq 0 ]; then
  run_suite "$here/build-test"
  exit 0
fi
# The optimised build compiles beside the sanitizer tests, at a lower priority: much of that run
# waits on processes, servers and the last long tests, and the build takes the idle cores.
rel_log="$here/build-test/Testing/build-rel.log"
mkdir -p "$(dirname "$rel_log")"
# A process group of its own, so a failed run stops the compilers too.
setsid nice -n 10 "$here/scripts/build.sh" "$here/build-rel" "${suite_options[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DTAMSEL_SANITIZE=OFF >"$rel_log" 2>&1 &
rel_build=$!
if ! run_suite "$here/build-test"; then
  kill -- "-$rel_build" 2>/dev/null
  wait "$rel_build" 2>/dev/null
  exit 1
fi
if ! wait "$rel_build"; then
  cat "$rel_log"
  exit 1
fi
tail -n 1 "$rel_log"
run_suite "$here/build-rel"
