#!/bin/sh
# with-window-manager.sh leaves the session it is started from alone (a desktop's, when the tests
# run from a terminal there): nothing the script runs talks to its bus, so the bus's activation
# environment keeps the desktop's display, and nothing is written into its home or runtime folder,
# where the desktop's own window manager keeps its settings. A window manager and the command are
# on a bus of the script's own instead, whose services start with the test's display and cookie.
#   tst_window_manager_bus.sh WITH-WINDOW-MANAGER none|openbox|xfwm4|mutter|kwin
set -u
script=$1
wm=$2
work=$(mktemp -d)
caller=""
monitor=""
cleanup() {
  [ -n "$monitor" ] && kill "$monitor" 2>/dev/null
  [ -n "$caller" ] && kill "$caller" 2>/dev/null
  wait
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits until CONDITION holds, else fails saying WHAT, with LOG: wait_for CONDITION WHAT [LOG]. The
# limit in seconds only catches a hang.
wait_for() {
  ends=$(($(date +%s) + 60))
  until eval "$1"; do
    if [ "$(date +%s)" -ge "$ends" ]; then
      [ -n "${3:-}" ] && cat "$3" >&2
      fail "$2"
    fi
    sleep 0.1
  done
}

# The caller's bus, and a monitor that records every method call anyone makes on it: whoever
# connects says Hello first. The monitor is ready once the bus has taken its name back. (With no
# runtime folder the bus makes no service folder in the real caller's.)
env -u XDG_RUNTIME_DIR dbus-daemon --session --nofork --nopidfile --address="unix:dir=$work" --print-address=1 \
  >"$work/caller.address" 2>"$work/caller.log" &
caller=$!
wait_for '[ "$(wc -l <"$work/caller.address")" -ge 1 ]' "the stand-in bus did not start" "$work/caller.log"
address=$(head -n 1 "$work/caller.address")
dbus-monitor --address "$address" --monitor "type='method_call'" >"$work/calls" 2>&1 &
monitor=$!
wait_for 'grep -q "member=NameLost" "$work/calls"' "the monitor did not start" "$work/calls"

# A service of the command's bus, found there through XDG_DATA_DIRS, that writes down the display
# and cookie it was started with. It ends with an error without taking its name, so the bus
# answers whoever asked for it at once (after a clean exit it would wait on the name).
mkdir -p "$work/data/dbus-1/services"
cat >"$work/probe" <<EOF
#!/bin/sh
printf '%s\n%s\n' "\${DISPLAY:-}" "\${XAUTHORITY:-}" >"$work/probed"
exit 1
EOF
chmod +x "$work/probe"
printf '[D-BUS Service]\nName=org.tamsel.EnvironmentProbe\nExec=%s\n' "$work/probe" \
  >"$work/data/dbus-1/services/org.tamsel.EnvironmentProbe.service"

# The caller's home and runtime folder, empty.
mkdir -m 700 "$work/home" "$work/runtime"

# The command writes down what it got, and under a window manager asks its bus for the service.
env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" \
  XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_DIRS="$work/data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
  DBUS_SESSION_BUS_ADDRESS="$address" "$script" "$wm" sh -c '
  printf "%s\n%s\n%s\n" "$DISPLAY" "$XAUTHORITY" "${DBUS_SESSION_BUS_ADDRESS:-}" >"$1/command"
  [ "$2" = none ] || dbus-send --session --print-reply --dest=org.tamsel.EnvironmentProbe / \
    org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
  exit 0' sh "$work" "$wm"
status=$?
[ "$status" -eq 77 ] && exit 77
[ "$status" -eq 0 ] || fail "with-window-manager.sh $wm exited with $status"

# Whatever reached the caller's bus came before a call made now, which the monitor sees after it.
DBUS_SESSION_BUS_ADDRESS=$address dbus-send --session --print-reply --dest=org.freedesktop.DBus \
  /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null || fail "the stand-in bus does not answer"
wait_for 'grep -q "member=GetId" "$work/calls"' "the monitor did not see the last call"
marker=$(sed -n 's/^method call .* sender=\([^ ]*\) .*member=GetId$/\1/p' "$work/calls")
if grep '^method call' "$work/calls" | grep -qv " sender=$marker "; then
  sed -n '/^method call/,$p' "$work/calls" >&2
  fail "with-window-manager.sh $wm talked to the bus it was started on (above)"
fi

written=$(cd "$work" && find home runtime -mindepth 1)
[ -z "$written" ] || fail "with-window-manager.sh $wm wrote into the caller's home or runtime folder: $written"

{ read -r display; read -r cookie; read -r bus; } <"$work/command"
[ -n "$display" ] && [ -n "$cookie" ] || fail "the command had no display or cookie"
[ "$wm" = none ] && { echo PASS; exit 0; }
[ -n "$bus" ] && [ "$bus" != "$address" ] || fail "under $wm the command was on the caller's bus or none: '$bus'"
[ -f "$work/probed" ] || fail "no service of the command's bus was started"
{ read -r probed_display; read -r probed_cookie; } <"$work/probed"
[ "$probed_display" = "$display" ] && [ "$probed_cookie" = "$cookie" ] ||
  fail "a service of the bus started with DISPLAY='$probed_display' XAUTHORITY='$probed_cookie', not $display $cookie"
echo PASS
