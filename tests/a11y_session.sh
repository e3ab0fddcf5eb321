#!/usr/bin/env bash
# Runs a command on an X display and accessibility bus of its own:
#   a11y_session.sh command args...
# Xvfb picks a free display (-displayfd), dbus-run-session gives a private
# session bus, and the accessibility bus with its registry is started on it.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
    fifo_dir=$(mktemp -d)
    trap 'kill "${xvfb:-}" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >"$fifo_dir/xvfb.log" 2>&1 &
    xvfb=$!
    read -r -t 20 -u "$fd" display || { echo "Xvfb did not start" >&2; cat "$fifo_dir/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$display"
    dbus-run-session -- "$0" --inside "$@" 2> >(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' >&2)
    exit $?
fi
shift
# Asking for its address starts the accessibility bus (and its registry).
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.1
done
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
"$@"
