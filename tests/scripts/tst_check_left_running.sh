#!/bin/sh
# The left-running check ends exactly the processes of its own run: a program of the build tree
# started by hand runs on, unreported; a program that carries the run's token, its executable far
# from the build tree, is named with its test, killed, and fails the check.
#   tst_check_left_running.sh CHECK BUILD-DIR
# Run inside the suite, this test carries the suite's token: what it starts, and the check it runs,
# carry a token of its own instead, so the check it runs never sees the suite's other processes.
set -u
check=$1
token=left-running-test-$(cat /proc/sys/kernel/random/uuid)
in_build=$(mktemp -d "$2/left-running.XXXXXX")
outside=$(mktemp -d "${TMPDIR:-/tmp}/left running [*?].XXXXXX")
by_hand=""
carrier=""
cleanup() {
  for pid in $by_hand $carrier; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$outside" "$in_build"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits until a child started in the background runs its program, no longer the shell it was
# forked from (whose environment is this test's).
wait_for_exec() {
  deadline=$(($(date +%s) + 30))
  until [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$2" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "pid $1 did not start $2"
    sleep 0.05
  done
}

# Copies of sleep: one in the build tree, as a test program run by hand; one far from it. Should
# this test be killed before its clean-up, they still end on their own a few minutes on.
cp "$(command -v sleep)" "$in_build/sleep"
cp "$(command -v sleep)" "$outside/sleep"
env -u TAMSEL_TEST_RUN "$in_build/sleep" 300 &
by_hand=$!
env TAMSEL_TEST_RUN="$token" TAMSEL_RUNNING_TEST=tst_left_behind "$outside/sleep" 300 &
carrier=$!
wait_for_exec "$by_hand" "$in_build/sleep"
wait_for_exec "$carrier" "$outside/sleep"

TAMSEL_TEST_RUN=$token "$check" 2>"$outside/report"
status=$?
cat "$outside/report" >&2

[ "$status" -ne 0 ] || fail "the check passed with a program of its run still running"
grep -qF "$outside/sleep 300 (pid $carrier), started by tst_left_behind" "$outside/report" \
  || fail "the check did not name the program of its run with its test"
deadline=$(($(date +%s) + 30))
while state=$(sed 's/.*) \(.\).*/\1/' "/proc/$carrier/stat" 2>/dev/null) && [ "$state" != Z ]; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "the program of the run still runs"
  sleep 0.05
done
wait "$carrier"
[ $? -eq 137 ] || fail "the program of the run was not killed"
carrier=""
kill -0 "$by_hand" 2>/dev/null || fail "the program started by hand was ended"
if grep -q "pid $by_hand)" "$outside/report"; then fail "the program started by hand was reported"; fi

# Run by hand with no token, the check touches nothing and says how it is used.
env -u TAMSEL_TEST_RUN "$check" 2>"$outside/report"
status=$?
if [ "$status" -ne 2 ] || ! grep -q usage "$outside/report"; then fail "without a token the check did not refuse"; fi
kill -0 "$by_hand" 2>/dev/null || fail "the program started by hand was ended by a check without a token"
echo PASS
