#!/bin/sh
# Runs a command on a fresh Xvfb screen under a window manager:
#   with-window-manager.sh [--screen WxHxD] none|openbox|xfwm4|mutter|kwin COMMAND...
# The screen is 1440x900x24 unless given. Each run has a display of its own (see bring_up); the
# tests that want a bare X server use "none" rather than xvfb-run -a, whose choice of a number
# runs out of tries when many start at once and then runs the command with no server behind it.
# xfwm4 runs with its compositor on. A window manager and the command share a session bus of this
# script's own (mutter and kwin want one); the bus the script was started on, a desktop's own when
# the tests run from a terminal there, is never told of the test's display. Waits until the window
# manager has taken the screen, runs the command with TAMSEL_WINDOW_MANAGER set, stops everything
# and exits with the command's status; 77 (skip) when the window manager is not installed. Only the
# command and what it starts (which inherit XAUTHORITY) may connect: see bring_up.
set -u
screen=1440x900x24
if [ "$1" = --screen ]; then
  screen=$2
  shift 2
fi
wm=$1
shift

case $wm in
  none) ;;
  openbox) set -- openbox openbox --sm-disable -- "$@" ;;
  xfwm4) set -- xfwm4 xfwm4 --compositor=on --sm-client-disable -- "$@" ;;
  mutter) set -- mutter mutter --x11 --replace --sm-disable -- "$@" ;;
  kwin) set -- kwin_x11 kwin_x11 --replace -- "$@" ;;
  *) echo "unknown window manager $wm" >&2; exit 2 ;;
esac
if [ "$wm" != none ]; then
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "$1 is not installed" >&2
    exit 77
  fi
  shift
fi

# The window manager's own command line runs up to "--".
command=""
if [ "$wm" != none ]; then
  while [ "$1" != -- ]; do
    command="$command $1"
    shift
  done
  shift
fi

# Whether a child still runs: an ended child stays a zombie until waited for, and its id cannot go
# to another process before.
running() {
  state=$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}

# Ends a child: asked first, killed when it has not gone within a few seconds. A program can hang
# in its own handler of the request (xfwm4 once quit its main loop from there in the middle of a
# write), and this script would wait on it for good.
end() {
  if kill "$1" 2>/dev/null; then
    ends=$(($(date +%s) + 5))
    while running "$1" && [ "$(date +%s)" -lt "$ends" ]; do
      sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null
  fi
  wait "$1" 2>/dev/null
}

stop() {
  [ -n "${manager:-}" ] && end "$manager"
  manager=""
  [ -n "${bus:-}" ] && end "$bus"
  bus=""
  end "$xvfb"
  rm -rf "$work"
}

# Starts Xvfb and the window manager on it; fails, having stopped both, when either does not come up.
# The display number is chosen here and Xvfb takes its lock file, which keeps a number to one server
# on this machine. Left to choose (-displayfd), Xvfb takes no lock: servers in separate network
# namespaces all take :0 and compile their keymaps into one file named after the display, each
# reading what another is writing.
# The server also listens on /tmp/.X11-unix/X<number>, which a program in any network namespace
# reaches: someone else's program told to use that number (its own server having failed to start
# there, as this one holds it) would show its windows over the test's and own its clipboard. The
# server therefore admits only clients holding a cookie of its own.
bring_up() {
  work=$(mktemp -d)
  XAUTHORITY=$work/Xauthority
  export XAUTHORITY
  cookie=$(mcookie)
  display=$((200 + $$ % 4000))
  # Limits in seconds, not in tries: on a loaded machine each try itself takes a while.
  deadline=$(($(date +%s) + 60))
  while :; do
    # Xvfb tells its parent it is ready with SIGUSR1 when it starts with that signal ignored. It
    # never resets: a reset when the last client leaves closes a connection still in its set-up,
    # and the next client, started a moment later, could not connect.
    up=no
    if ! xauth -q add ":$display" . "$cookie" 2>"$work/xvfb.log"; then
      echo "no cookie for the X server:" >&2
      cat "$work/xvfb.log" >&2
      rm -rf "$work"
      return 1
    fi
    trap 'up=yes' USR1
    (trap '' USR1; exec Xvfb ":$display" -screen 0 "$screen" -nolisten tcp -noreset -auth "$XAUTHORITY" \
       2>"$work/xvfb.log") &
    xvfb=$!
    while [ "$up" = no ] && kill -0 "$xvfb" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
      sleep 0.1
    done
    # A late signal from a server changes nothing from here on.
    trap : USR1
    [ "$up" = yes ] && break
    # Another server holds the number: the next one.
    if ! kill -0 "$xvfb" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ] \
       && grep -q -e "already active" -e "listening sockets" "$work/xvfb.log"; then
      wait "$xvfb" 2>/dev/null
      display=$((display + 1))
      continue
    fi
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    stop
    return 1
  done
  DISPLAY=:$display
  export DISPLAY
  [ "$wm" = none ] && return 0
  # The window manager and the services of its bus keep their settings, caches and sockets (kwin's
  # workspaces and global shortcuts, xfwm4's settings channels, mutter's dconf) in a home of this
  # run's own, never in the caller's, whose desktop would read them.
  mkdir -m 700 "$work/home" "$work/runtime"
  own_home="HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
    XDG_DATA_HOME=$work/home/.local/share XDG_STATE_HOME=$work/home/.local/state XDG_RUNTIME_DIR=$work/runtime"
  # The window manager's bus, started with the display and the cookie in its environment: services
  # it starts for the window manager (kwin's global shortcuts) need them, else they crash at once
  # and kwin waits on them for most of a minute before it takes the screen. Telling the caller's
  # bus instead would hand this display, and a cookie file about to go, to every service its
  # desktop starts from then on.
  : >"$work/bus.address"
  # shellcheck disable=SC2086
  env -u DBUS_SESSION_BUS_ADDRESS $own_home \
    dbus-daemon --session --nofork --nopidfile --address="unix:dir=$work" --print-address=1 \
    >"$work/bus.address" 2>"$work/bus.log" &
  bus=$!
  await "$bus" 60 "no session bus for $wm" "$work/bus.log" bus_address_written || return 1
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
  # shellcheck disable=SC2086
  QT_QPA_PLATFORM=xcb env $own_home $command >"$work/wm.log" 2>&1 &
  manager=$!
  await "$manager" 90 "$wm did not take the screen" "$work/wm.log" screen_taken
}

# Polls COMMAND until it succeeds; fails, having shown LOG and stopped everything, when the child
# PID ends first or SECONDS pass: await PID SECONDS WHAT LOG COMMAND...
await() {
  pid=$1
  ends=$(($(date +%s) + $2))
  what=$3
  log=$4
  shift 4
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$(date +%s)" -ge "$ends" ]; then
      echo "$what:" >&2
      cat "$log" >&2
      stop
      return 1
    fi
    sleep 0.1
  done
}

bus_address_written() {
  [ "$(wc -l <"$work/bus.address")" -ge 1 ]
}

# A compliant window manager names its check window on the root once it has the screen. One that
# grabs the server while it starts would hold a plain xprop for good.
screen_taken() {
  timeout 10 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# A window manager now and then loses its display while many X servers start and stop side by
# side; a fresh server and a fresh start get it going.
attempt=1
until bring_up; do
  if [ "$attempt" -ge 3 ]; then
    exit 1
  fi
  attempt=$((attempt + 1))
  echo "starting again (attempt $attempt)" >&2
done

TAMSEL_WINDOW_MANAGER=$wm "$@"
status=$?
stop
exit "$status"
