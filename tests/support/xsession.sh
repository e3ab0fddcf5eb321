#!/usr/bin/env bash
# Runs a command on an X server and a session bus of its own:
#   xsession.sh [--screen WIDTHxHEIGHT] [--a11y] command args...
# Xvfb picks a free display and reports it (-displayfd), so several of these
# can run side by side; dbus-run-session gives a bus that goes with the
# command. With --a11y the accessibility bus and its registry are started on
# that bus too, and Qt's bridge is switched on. --screen sets the X screen's
# size (1280x1024 unless given).
set -euo pipefail
if [ "${1:-}" = "--inside" ]; then
    shift
    if [ "${1:-}" = "--a11y" ]; then
        shift
        # Asking for its address starts the accessibility bus (and its registry).
        up=0
        for _ in $(seq 100); do
            if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
                >/dev/null 2>&1; then
                up=1
                break
            fi
            sleep 0.1
        done
        [ "$up" -eq 1 ] || { echo "the accessibility bus did not start" >&2; exit 1; }
        export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
    fi
    exec "$@"
fi
screen=1280x1024
if [ "${1:-}" = "--screen" ]; then
    screen=$2
    shift 2
fi
dir=$(mktemp -d)
# No reset when the last client leaves: the accessibility bus's clients come
# and go, and a client that connects while the server resets is cut off.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 400); do
    grep -q . "$dir/display" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$dir/log" >&2; exit 1; }
    sleep 0.05
done
grep -q . "$dir/display" || { echo "Xvfb did not start" >&2; cat "$dir/log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$dir/display")"
export QT_QPA_PLATFORM=xcb
# The bus's own chatter (fd limit as root, service activation) is noise here.
dbus-run-session -- "$0" --inside "$@" 2> >(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' >&2)
