#!/bin/sh
# with-window-manager.sh ends a window manager that hangs in its own handler of TERM, as xfwm4 once
# did: it kills it after a few seconds and exits with the command's status, leaving nothing running.
#   tst_window_manager_stop.sh WITH-WINDOW-MANAGER
set -u
script=$1
command -v openbox >/dev/null 2>&1 || { echo "openbox is not installed" >&2; exit 77; }
bin=$(mktemp -d)
group=""
cleanup() {
  [ -n "$group" ] && kill -KILL "-$group" 2>/dev/null
  rm -rf "$bin"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Stands in for xfwm4: openbox takes the screen, and a TERM turns this into a sleep that outlasts
# the test's limit.
cat >"$bin/xfwm4" <<'EOF'
#!/bin/sh
openbox --sm-disable &
trap 'exec sleep 600' TERM
wait
EOF
chmod +x "$bin/xfwm4"

# In a process group of its own, so that whatever it leaves behind can be found and ended.
PATH="$bin:$PATH" setsid "$script" xfwm4 sh -c 'exit 3' &
group=$!

# The hung window manager is given a few seconds; this limit only catches the script waiting on it.
deadline=$(($(date +%s) + 150))
while state=$(sed 's/.*) \(.\).*/\1/' "/proc/$group/stat" 2>/dev/null) && [ "$state" != Z ]; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "with-window-manager.sh still waits on the window manager"
  sleep 0.1
done
wait "$group"
status=$?
[ "$status" -eq 3 ] || fail "with-window-manager.sh exited with $status, not the command's 3"

# openbox ends when its X server has gone.
while kill -0 "-$group" 2>/dev/null; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "with-window-manager.sh left running: $(pgrep -a -g "$group")"
  sleep 0.1
done
group=""
echo PASS
