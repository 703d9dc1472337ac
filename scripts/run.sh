#!/usr/bin/env bash
# Installs what the application needs, builds it and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build-product.sh" "$here/build"
exec "$here/build/bin/tamsel" "$@"
