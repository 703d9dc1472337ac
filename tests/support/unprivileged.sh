#!/bin/sh
# Runs a command so that file modes bind it as they bind a user. As root (CI), the command runs as
# nobody (65534) with no groups and no capabilities, through setpriv; as anyone else, unchanged.
# The test itself checks that a mode really denies it, and skips when not. Usage:
# unprivileged.sh <command> [arguments...]
set -eu
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  exec "$@"
fi
exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- env HOME=/tmp "$@"
