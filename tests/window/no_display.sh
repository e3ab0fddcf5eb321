#!/usr/bin/env bash
# The real program started where there is no display, or one that does not
# answer: a German line on standard error and status 1, not Qt's abort. With a platform that needs no
# display it starts as usual.
#   no_display.sh path/to/kivo-terminal
set -uo pipefail
program=$1
runtime=$(mktemp -d) # no Wayland socket in it
trap 'rm -rf "$runtime"' EXIT
failed=0

expect_refused() { # what, then env arguments
    local what=$1 err rc
    shift
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" "$@" \
        timeout 20 "$program" 2>&1 >/dev/null)
    rc=$?
    if [ "$rc" -ne 1 ] || ! grep -q 'braucht eine grafische Sitzung' <<<"$err" || grep -q -e 'qt\.qpa\.' -e 'platform plugin' -e 'Abort' <<<"$err"; then
        echo "FAIL $what: status $rc, standard error:"
        echo "$err"
        failed=1
    else
        echo "ok   $what: $err"
    fi
}

expect_refused "no platform set"
expect_refused "xcb" QT_QPA_PLATFORM=xcb
expect_refused "wayland, then xcb" "QT_QPA_PLATFORM=wayland;xcb"

# A display that is named but does not answer.
n=60000
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
expect_refused "a display that does not answer" DISPLAY=":$n" QT_QPA_PLATFORM=xcb

# offscreen needs no display: the program gets to its event loop, with the
# platform loaded, and waits there until it is stopped.
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen \
    "$program" >/dev/null 2>&1 &
pid=$!
waiting=0
for _ in $(seq 400); do
    kill -0 "$pid" 2>/dev/null || break
    if grep -q qoffscreen "/proc/$pid/maps" 2>/dev/null && grep -q poll "/proc/$pid/wchan" 2>/dev/null; then
        waiting=1
        break
    fi
    sleep 0.05
done
if [ "$waiting" -eq 1 ] && kill "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    echo "ok   offscreen: runs"
else
    kill -9 "$pid" 2>/dev/null
    wait "$pid"
    echo "FAIL offscreen: ended with status $? instead of waiting in its event loop"
    failed=1
fi
exit "$failed"
