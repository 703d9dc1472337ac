#!/usr/bin/env bash
# Installs what the application needs, builds it and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF -DTAMSEL_TEST_SERVICES=OFF
exec "$here/build/bin/tamsel" "$@"
