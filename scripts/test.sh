#!/usr/bin/env bash
# Installs what the tests need, then:
#  1. builds the application as users build it (scripts/build-product.sh, into build/) and checks
#     it as they meet it (scripts/check-product.sh): a failure there fails the run at once;
#  2. builds everything with AddressSanitizer and UBSan (build-test/) and runs every test; then,
#     passed or not, any process those tests started that still runs fails the run, named with the
#     test that started it and killed (scripts/check-left-running.sh); so does any test that
#     skipped a check (ctest counts a skip as no failure), named with why;
#  3. with --optimised-too, builds again optimised as the product is (build-rel/, Release, no
#     sanitizer) and runs and checks every test there as well: the sanitizer's allocator hides
#     faults that only show in what users run. Its libraries without test seams are the product's
#     own objects, from the compiler cache. (Compiled beside the sanitizer tests, even at a low
#     priority, it slowed them by more than the build took: the run is busy to its end.)
# Any further arguments go to ctest in each run.
# Usage: scripts/test.sh [--optimised-too] [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
optimised=0
if [ "${1:-}" = "--optimised-too" ]; then optimised=1; shift; fi
"$here/scripts/install-deps.sh"

"$here/scripts/build-product.sh" "$here/build"
"$here/scripts/check-product.sh"

# The tests that did not run, from ctest's JUnit results, each with why: the skips its output
# tells (Qt Test's "SKIP" lines), or else its last line (a launcher's reason).
not_run() {
  awk '
    function plain(text) {
      gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text); gsub(/&apos;/, "\047", text)
      gsub(/&amp;/, "\\&", text)
      return text
    }
    /^[ \t]*<testcase name=".*" status="notrun">$/ {
      name = $0; sub(/^[ \t]*<testcase name="/, "", name); sub(/".*/, "", name)
      inside = 1; why = ""; last = ""; next
    }
    inside && /^[ \t]*<\/testcase>$/ { print "  " name ": " (why != "" ? why : last); inside = 0; next }
    inside {
      line = $0
      if (sub(/.*<system-out>/, "", line)) output = 1
      if (!output) next
      if (sub(/<\/system-out>.*/, "", line)) output = 0
      line = plain(line)
      if (line ~ /^SKIP   : /) why = why (why != "" ? "; " : "") substr(line, 10)
      if (line ~ /[^ \t]/) last = line
    }' "$1"
}

run_suite() {
  local build=$1; shift
  "$here/scripts/build.sh" "$build" -DTAMSEL_TESTS=ON -DTAMSEL_TEST_SERVICES=ON "$@"
  local status=0
  # Everything the tests start inherits the token of this run, and so the check knows them by it.
  local token
  token=$(cat /proc/sys/kernel/random/uuid)
  local results=$build/Testing/Temporary/results.xml
  rm -f "$results"
  (cd "$build" && TAMSEL_TEST_RUN=$token ctest --output-on-failure --parallel "$(nproc)" --output-junit "$results" \
     "${ctest_args[@]}") || status=$?
  TAMSEL_TEST_RUN=$token "$here/scripts/check-left-running.sh" || status=1
  local skipped=""
  [ -f "$results" ] && skipped=$(not_run "$results")
  if [ -n "$skipped" ]; then
    echo "did not run in $build, each a check this run needs:" >&2
    echo "$skipped" >&2
    status=1
  fi
  return "$status"
}

# The product build's program, which a test also runs beside a hung clipboard owner.
export TAMSEL_PRODUCT_EXECUTABLE=$here/build/bin/tamsel
ctest_args=("$@")
run_suite "$here/build-test" -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=ON
if [ "$optimised" -eq 1 ]; then
  run_suite "$here/build-rel" -DCMAKE_BUILD_TYPE=Release -DTAMSEL_SANITIZE=OFF
fi
