#!/bin/sh
# Fails when a test function is in none of the parts a long test is run in:
#   check-test-parts.sh PROGRAM TEST FUNCTION...
set -u
program=$1
test=$2
shift 2
# Listing its functions, Qt Test ends the program before its test object goes, with whatever that
# object made in the temporary folder: a folder of its own takes it, removed here.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
listed=$(TMPDIR=$tmp "$program" "$test" -functions) || { echo "$program $test -functions failed" >&2; exit 1; }
functions=$(printf '%s\n' "$listed" | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)()$/\1/p')
[ -n "$functions" ] || { echo "$test lists no functions" >&2; exit 1; }
missing=0
for function in $functions; do
  found=0
  for covered in "$@"; do
    [ "$covered" = "$function" ] && found=1 && break
  done
  if [ "$found" -eq 0 ]; then
    echo "$test: $function is in no part" >&2
    missing=1
  fi
done
exit "$missing"
