#!/bin/sh
# Runs a command so that file modes bind it as they bind a user. As root (CI), the command runs as
# nobody (65534) with no groups and no capabilities, through setpriv, when nobody can reach the
# program and the test services beside this script; otherwise, and for anyone else, unchanged. The
# test itself checks that a mode really denies it, and skips when not. Usage:
# unprivileged.sh <command> [arguments...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  exec "$@"
fi
nobody="setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- env HOME=/tmp"
if ! $nobody test -x "$1" -a -r "$here/social_fake.py"; then
  echo "unprivileged.sh: nobody cannot reach $1 or $here; running as root" >&2
  exec "$@"
fi
exec $nobody "$@"
