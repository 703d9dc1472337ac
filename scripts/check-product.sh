#!/usr/bin/env bash
# Checks the product build that scripts/run.sh makes (build/), the way a user meets it:
#  1. `tamsel --version`, `--help` and `--check-ui` answer with no display at all;
#  2. scripts/install.sh makes an updatable installation of it whose current/bin/tamsel passes
#     --check-ui;
#  3. scripts/run.sh, started on an X server (Xvfb), opens the farm window and the pet; a
#     screenshot of the screen is kept in build/Testing/artifacts/product/.
# Everything runs with a temporary home and no session bus, so no data of the user's is read or
# written, and nothing of their desktop's session is touched. Any failure ends the script with a
# non-zero status, naming the step.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
artifacts=$build/Testing/artifacts/product
work=$(mktemp -d)
app=""
cleanup() {
  if [ -n "$app" ]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$artifacts"
export HOME=$work/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
# The address names no bus: nothing reaches the session bus of the desktop this may run from (its
# keyring, its tray), and none is autolaunched for the check's X server.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus

fail() {
  echo "product check failed: $*" >&2
  exit 1
}
# No display, no Wayland socket, no platform chosen: as on a server or in a plain terminal.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

# Polls for a visible window named by its title's start. xdotool gives up (BadWindow, status 1)
# when a window vanishes while it searches, as the application's short-lived windows do while it
# starts, so a failed search is simply tried again until the limit, which only catches a hang.
wait_for_window() {
  local title=$1 tries=0
  until xdotool search --onlyvisible --name "^$title" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 600 ] || ! kill -0 "$app" 2>/dev/null; then
      return 1
    fi
    sleep 0.5
  done
}
on_display() {
  "$here/scripts/run.sh" >"$work/run.log" 2>&1 &
  app=$!
  wait_for_window "塔森 · 农场" || { cat "$work/run.log" >&2; fail "scripts/run.sh showed no farm window"; }
  wait_for_window "塔森桌宠" || { cat "$work/run.log" >&2; fail "scripts/run.sh showed no pet window"; }
  # A moment for the first frames to be drawn before the screenshot.
  sleep 2
  import -window root "$artifacts/run.png" || fail "no screenshot"
  kill -0 "$app" 2>/dev/null || fail "the application ended by itself"
  echo "farm window and pet shown; screenshot in $artifacts/run.png"
}
if [ "${1:-}" = --on-display ]; then
  echo "== product: scripts/run.sh on an X server"
  on_display
  exit 0
fi

echo "== product: command line without a display"
version=$(headless "$build/bin/tamsel" --version) || fail "tamsel --version exited $?"
[ -n "$version" ] || fail "tamsel --version printed nothing"
echo "$version"
headless "$build/bin/tamsel" --help | grep -- "--check-ui" >/dev/null || fail "tamsel --help does not list --check-ui"
headless "$build/bin/tamsel" --check-ui --check-ui-output "$work/check" || fail "tamsel --check-ui exited $?"
[ -s "$work/check/farm-offscreen.png" ] && [ -s "$work/check/ui-evidence.json" ] ||
  fail "tamsel --check-ui wrote no evidence"

echo "== product: an updatable installation"
"$here/scripts/install.sh" "$work/installation" "$build" || fail "scripts/install.sh exited $?"
headless "$work/installation/current/bin/tamsel" --check-ui ||
  fail "the installation's current/bin/tamsel --check-ui exited $?"

xvfb-run -a -s "-screen 0 1440x900x24" "$0" --on-display
