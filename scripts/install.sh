#!/usr/bin/env bash
# Makes (or adds a release to) an updatable installation in the directory R:
#   R/releases/<version>-<build>/   what `cmake --install` makes of a product build
#   R/current -> releases/<version>-<build>
# Start the application as R/current/bin/tamsel. R must be a directory you can write.
# Usage: scripts/install.sh R [build directory, default build: the one scripts/run.sh makes]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:?usage: scripts/install.sh <directory> [build directory]}
build=${2:-$here/build}
if [ -f "$build/CMakeCache.txt" ]; then
  # Brought up to date as it was configured (its own service origins, for instance).
  cmake --build "$build" --parallel "$(nproc)"
else
  "$here/scripts/install-deps.sh"
  "$here/scripts/build-product.sh" "$build"
fi
mkdir -p "$root/releases"
root=$(cd "$root" && pwd -P)
staging=$(mktemp -d "$root/releases/.install-XXXXXX")
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --prefix "$staging" >/dev/null
name=$(python3 - "$staging/Resources/software-install.json" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
print(f"{manifest['version']}-{manifest['build']}")
PY
)
if [ -e "$root/releases/$name" ]; then
  echo "release $name is already installed in $root" >&2
  exit 1
fi
chmod 0755 "$staging"
mv "$staging" "$root/releases/$name"
trap - EXIT
ln -sfn "releases/$name" "$root/current.new"
mv -T "$root/current.new" "$root/current"
echo "installed $name; start $root/current/bin/tamsel"
