#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and UBSan, runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build-test" -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=ON -DTAMSEL_TESTS=ON \
  -DTAMSEL_TEST_SERVICES=ON
cd "$here/build-test"
ctest --output-on-failure --parallel "$(nproc)" "$@"
