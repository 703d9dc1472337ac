#!/usr/bin/env bash
# Fails when a process a test run started still runs after its tests have ended: a test left it
# behind (an application whose strace was killed without it, a helper never stopped, the xclip or
# Xvfb of a test that died before its clean-up), and it would run on for good, slowing every later
# test. scripts/test.sh gives each run a token of its own, TAMSEL_TEST_RUN, which everything the run
# starts inherits; the processes that carry this check's token are the run's, wherever their
# program lies, and no other process is touched: not a program of the build tree started by hand,
# nor one of another run. Names each with the test that started it (the test name that
# tests/support/TestMain.cpp puts into the environment of everything a test starts), then kills it,
# so none piles up run after run.
# Usage: TAMSEL_TEST_RUN=<token of the run> scripts/check-left-running.sh
set -uo pipefail

if [ "${1:-}" != --token ]; then
  if [ -z "${TAMSEL_TEST_RUN:-}" ]; then
    echo "usage: TAMSEL_TEST_RUN=<token of the run> $0" >&2
    echo "(scripts/test.sh runs this after each build's tests, with the token it gave them)" >&2
    exit 2
  fi
  # This check and what it starts are not the run's: they go on without the token.
  exec env -u TAMSEL_TEST_RUN "$BASH" "$0" --token "$TAMSEL_TEST_RUN"
fi
carried="TAMSEL_TEST_RUN=$2"

# Whoever started this check may carry the token too (a shell that exported it): left alone.
ancestors=" "
pid=$$
while [ "$pid" -gt 1 ] 2>/dev/null; do
  ancestors="$ancestors$pid "
  pid=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null) || break
done

# The ids of the processes that carry the token. A process of another user, or one that ends
# meanwhile, has no readable environment and does not count.
carrying() {
  local file pid
  grep -lszxF -e "$carried" /proc/[0-9]*/environ | while IFS= read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [[ $ancestors == *" $pid "* ]] || echo "$pid"
  done
}

# When the process started, in clock ticks since boot: with the token, what tells this process
# from a later one given the same id. The name in parentheses may hold spaces and parentheses.
started() {
  local stat fields
  { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
  read -ra fields <<<"${stat##*) }"
  echo "${fields[19]}"
}

# A program a test has just killed may take a moment to go (a large sanitizer process, a busy
# disk): only one still there after a grace counts.
pids=$(carrying)
grace_ends=$((SECONDS + 10))
while [ -n "$pids" ] && [ "$SECONDS" -lt "$grace_ends" ]; do
  sleep 0.5
  pids=$(carrying)
done
[ -z "$pids" ] && exit 0

status=0
for pid in $pids; do
  since=$(started "$pid") || continue
  command=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")
  test=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | sed -n 's/^TAMSEL_RUNNING_TEST=//p' | head -n 1)
  # The same process, still the run's, right before it is killed.
  if [ "$(started "$pid")" != "$since" ] || ! grep -qszxF -e "$carried" "/proc/$pid/environ"; then
    continue
  fi
  kill -KILL "$pid" 2>/dev/null || continue
  echo "left running after the tests: ${command% } (pid $pid), started by ${test:-no named test}" >&2
  status=1
done
exit "$status"
