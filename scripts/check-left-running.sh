#!/usr/bin/env bash
# Fails when a program of a build tree still runs after its tests have ended: a test left it behind
# (an application whose strace was killed without it, a helper never stopped), and it would run on
# for good, slowing every later test. Names each one with the test that started it (the test name
# that tests/support/TestMain.cpp puts into the environment of everything a test starts), then
# kills it, so none piles up run after run. Only programs whose executable lies in that tree count:
# the test command's own and another build's are left alone.
# Usage: scripts/check-left-running.sh <build-dir>
set -uo pipefail
build=$(cd "$1" && pwd -P)

# The process ids whose executable lies in the build tree (one rebuilt meanwhile shows as
# "<path> (deleted)"). A process of another user, or one that ends meanwhile, has no readable link.
left_running() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$build/*" 2>/dev/null | cut -d/ -f3
}

# A program a test has just killed may take a moment to go (a large sanitizer process, a busy
# disk): only one still there after a grace counts.
pids=$(left_running)
for _ in $(seq 20); do
  [ -z "$pids" ] && exit 0
  sleep 0.5
  pids=$(left_running)
done
[ -z "$pids" ] && exit 0

status=0
for pid in $pids; do
  program=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
  test=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^TAMSEL_RUNNING_TEST=//p' | head -n 1)
  echo "left running after the tests: ${program#"$build"/} (pid $pid), started by ${test:-no named test}" >&2
  kill -KILL "$pid" 2>/dev/null
  status=1
done
exit "$status"
