#!/usr/bin/env bash
# Installs into a temporary prefix and starts the installed program offscreen:
# it must find its private library through its own RUNPATH and keep running,
# and must not start without that library.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=io.github.kivo_terminal.KivoTerminal
for f in bin/kivo-terminal share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/kivo-terminal.svg share/man/man1/kivo-terminal.1 share/man/de/man1/kivo-terminal.1; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
library=$(echo "$prefix"/lib*/kivo-terminal/libkivocom.so.1)
[ -e "$library" ] || { echo "missing after install: the library in <libdir>/kivo-terminal/"; exit 1; }
if ls "$prefix"/lib*/libkivocom* >/dev/null 2>&1; then
    echo "the library is installed where every program finds it"
    exit 1
fi
dynamic=$(readelf -d "$prefix/bin/kivo-terminal")
if grep -q "$build" <<<"$dynamic"; then
    echo "the installed program still points into the build tree"
    exit 1
fi
QT_QPA_PLATFORM=offscreen KIVOCOM_COM2=loopback "$prefix/bin/kivo-terminal" &
pid=$!
# Running: waiting in its event loop, with the installed library mapped.
running=0
for _ in $(seq 400); do
    kill -0 "$pid" 2>/dev/null || break
    if grep -q "$prefix/lib[^/]*/kivo-terminal/libkivocom\.so" "/proc/$pid/maps" 2>/dev/null \
        && grep -q poll "/proc/$pid/wchan" 2>/dev/null; then
        running=1
        break
    fi
    sleep 0.05
done
if [ "$running" -eq 0 ] || ! kill "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" || true
    echo "the installed program did not keep running with its own library"
    exit 1
fi
wait "$pid" 2>/dev/null || true
mv "$library" "$prefix/away"
status=0
QT_QPA_PLATFORM=offscreen timeout 5 "$prefix/bin/kivo-terminal" 2>"$prefix/err" || status=$?
if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
    echo "the installed program started without its library"
    exit 1
fi
grep -q libkivocom.so.1 "$prefix/err" || { cat "$prefix/err"; echo "without its library the program failed otherwise"; exit 1; }
echo "installed program started, and not without its library"
