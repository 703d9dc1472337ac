#!/usr/bin/env bash
# Configures and builds the application as users run it: optimised, with no tests, benchmarks or
# test-only seams. The README's start command, the installer and the test command all build it
# through here, so what they build cannot drift apart.
# Usage: scripts/build-product.sh [build directory, default build]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/build.sh" "${1:-$here/build}" -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF \
  -DTAMSEL_BENCHMARKS=OFF -DTAMSEL_FUZZ=OFF -DTAMSEL_SANITIZE=OFF -DTAMSEL_TEST_SERVICES=OFF
