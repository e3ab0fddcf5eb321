#!/usr/bin/env bash
# Installs into a temporary prefix and starts the installed program offscreen:
# it must find its library through its own RPATH and keep running.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kivo-terminal share/applications/kivo-terminal.desktop share/icons/hicolor/scalable/apps/kivo-terminal.svg; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
ls "$prefix"/lib*/libkivocom.so.1 >/dev/null
if readelf -d "$prefix/bin/kivo-terminal" | grep -q "$build"; then
    echo "the installed program still points into the build tree"
    exit 1
fi
QT_QPA_PLATFORM=offscreen KIVOCOM_COM2=loopback "$prefix/bin/kivo-terminal" &
pid=$!
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || true
    echo "the installed program did not keep running"
    exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "installed program started"
