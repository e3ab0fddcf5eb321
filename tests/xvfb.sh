#!/usr/bin/env bash
# Runs a command under an X server of its own: Xvfb picks a free display
# number and reports it, so several of these can run side by side.
set -euo pipefail
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 200); do
    grep -q . "$dir/display" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$dir/log" >&2; exit 1; }
    sleep 0.05
done
grep -q . "$dir/display" || { echo "Xvfb did not start" >&2; cat "$dir/log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$dir/display")"
export QT_QPA_PLATFORM=xcb
# A session bus of its own, gone with the command, instead of one started on
# demand for this display that outlives the test.
dbus-run-session -- "$@"
