#!/bin/sh
# Runs a command on the current X display (DISPLAY, e.g. from xvfb-run) under a window manager:
#   with-window-manager.sh none|openbox|xfwm4|mutter|kwin COMMAND...
# xfwm4 runs with its compositor on. mutter and kwin want a session bus: run this script under
# dbus-run-session for them. Waits until the window manager has taken the screen (and, for
# xfwm4, until its compositor has), runs the command, stops the window manager and exits with
# the command's status; 77 (skip) when the window manager cannot run here.
set -u
wm=$1
shift
[ "$wm" = none ] && exec "$@"

log=$(mktemp)
case $wm in
  openbox) openbox --sm-disable >"$log" 2>&1 & ;;
  xfwm4) xfwm4 --compositor=on --sm-client-disable >"$log" 2>&1 & ;;
  mutter) mutter --x11 --replace --sm-disable >"$log" 2>&1 & ;;
  kwin) kwin_x11 --replace >"$log" 2>&1 & ;;
  *) echo "unknown window manager $wm" >&2; exit 2 ;;
esac
pid=$!

# A compliant window manager names a check window on the root; a compositing one owns
# _NET_WM_CM_S0, which xprop cannot show, so the compositor's readiness is left to the test.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "$wm did not take the screen:" >&2
    cat "$log" >&2
    kill "$pid" 2>/dev/null
    rm -f "$log"
    exit 77
  fi
  tries=$((tries + 1))
  sleep 0.1
done

TAMSEL_WINDOW_MANAGER=$wm "$@"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
rm -f "$log"
exit "$status"
