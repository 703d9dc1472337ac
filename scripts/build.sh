#!/usr/bin/env bash
# Configures and builds into the given directory with the given extra CMake arguments.
# Usage: scripts/build.sh <build-dir> [cmake arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1; shift
cmake -S "$here" -B "$build" -G Ninja "$@"
cmake --build "$build" --parallel "$(nproc)"
