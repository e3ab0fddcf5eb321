#!/usr/bin/env bash
# Builds the Debian packages (source and binary) from a clean copy of the
# committed tree and checks them as Debian would: lintian, the AppStream
# data, the desktop entry, the manual pages, and the unpacked package (the
# program names its private library where the package puts it, and every
# library it needs comes from a package).
#   package_test.sh package...   the build packages ./run installs, to hold
#                                against the Build-Depends
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() {
    echo "package: $*" >&2
    exit 1
}

# Build-Depends name what ./run installs for a build; g++ comes with
# build-essential, the fonts and the Qt translations are for the tests and
# the running program.
if [ $# -gt 0 ]; then
    wanted=$(printf '%s\n' "$@" | grep -vx -e g++ -e 'fonts-.*' -e qt6-translations-l10n | sort -u)
    declared=$(perl -MDpkg::Control::Info -e \
        'print Dpkg::Control::Info->new("debian/control")->get_source->{"Build-Depends"}' |
        tr ',' '\n' | sed -e 's/[[(].*//' -e 's/[[:space:]]//g' | grep -v -e '^$' -e '^debhelper-compat$' | sort -u)
    [ "$wanted" = "$declared" ] ||
        fail "Build-Depends and the build packages of ./run differ; only in debian/control:" \
            "$(comm -23 <(echo "$declared") <(echo "$wanted") | tr '\n' ' ')""; only in ./run:" \
            "$(comm -13 <(echo "$declared") <(echo "$wanted") | tr '\n' ' ')"
fi

version=$(dpkg-parsechangelog -S Version)
project=$(sed -n 's/^project(KivoTerminal VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$project" ] || fail "debian/changelog says $version, CMakeLists.txt $project"

[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "package: the package is built from the last commit; changes not committed are not in it"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git archive --prefix=src/ HEAD | tar -x -C "$work"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log"
    fail "dpkg-buildpackage failed"
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$work/kivo-terminal_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb")"
[ -f "$work/kivo-terminal-dbgsym_${version}_$arch.deb" ] || fail "no -dbgsym package"
echo "package: built $(basename "$deb")"

# lintian says nothing at its default level, on the source package and the
# binary ones (it warns about root on stderr).
[ -f "$work/kivo-terminal_$version.dsc" ] || fail "no source package"
report=$(lintian "$work/kivo-terminal_${version}_$arch.changes" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$report" ] || fail "lintian: $report"
echo "package: lintian clean"

# The package as dpkg-shlibdeps expects a package's tree: files and DEBIAN/.
root=$work/check/debian/kivo-terminal
mkdir -p "$root"
dpkg -x "$deb" "$root"
dpkg -e "$deb" "$root/DEBIAN"
cp debian/control "$work/check/debian/"

report=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "appstreamcli: $report"
if grep -E '^[EW]:' <<<"$report"; then fail "appstreamcli has warnings"; fi
desktop=$(find "$root/usr/share/applications" -name '*.desktop')
[ "$(basename "$desktop" .desktop)" = "$(basename "$root"/usr/share/metainfo/*.metainfo.xml .metainfo.xml)" ] ||
    fail "the desktop entry and the AppStream data have different ids"
report=$(desktop-file-validate "$desktop" 2>&1)
[ -z "$report" ] || fail "desktop-file-validate: $report"
exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec" ] || fail "the desktop entry starts $exec, which the package lacks"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the desktop entry's icon $icon is missing"
echo "package: AppStream data and desktop entry valid"

for page in "$root"/usr/share/man/man1/kivo-terminal.1.gz "$root"/usr/share/man/de/man1/kivo-terminal.1.gz; do
    [ -f "$page" ] || fail "no manual page ${page#"$root"}"
    report=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$report" ] || fail "${page#"$root"}: $report"
    lexgrog "$page" >/dev/null || fail "${page#"$root"} has no NAME line that whatis can read"
done
echo "package: manual pages read cleanly"

# The program names its private library by RUNPATH, and finds it there.
program=$root/usr/bin/kivo-terminal
private=$root/usr/lib/$triplet/kivo-terminal
dynamic=$(readelf -d "$program")
if grep -q '(RPATH)' <<<"$dynamic"; then fail "the program has an RPATH (instead of a RUNPATH)"; fi
runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
leads=
IFS=: read -ra entries <<<"$runpath"
for entry in "${entries[@]}"; do
    entry=${entry//\$\{ORIGIN\}/\$ORIGIN}
    case $entry in
    \$ORIGIN*) entry=$root/usr/bin${entry#\$ORIGIN} ;;
    /*) entry=$root$entry ;;
    esac
    [ "$(realpath -m "$entry")" = "$private" ] && leads=yes
done
[ -n "$leads" ] || fail "the program's RUNPATH is '$runpath', the library is in ${private#"$root"}"
needed=$(sed -n 's/.*(NEEDED).*\[\(libkivocom[^]]*\)\]$/\1/p' <<<"$dynamic")
[ -n "$needed" ] && [ -f "$private/$needed" ] || fail "the program needs '$needed', not in ${private#"$root"}"
soname=$(readelf -d "$private/$needed" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = "$needed" ] || fail "the library's soname is $soname, the program needs $needed"
public=$(find "$root/usr/lib/$triplet" -maxdepth 1 \( -type f -o -type l \))
[ -z "$public" ] || fail "the package puts libraries where every program finds them: $public"
loaded=$(ldd "$program")
found=$(sed -n "s/^[[:space:]]*$needed => \(.*\) (0x.*/\1/p" <<<"$loaded")
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$private/$needed")" ] ||
    fail "the dynamic loader takes '$found', not the packaged library"
echo "package: RUNPATH $runpath names the library"

report=$(cd "$work/check" && dpkg-shlibdeps -O -e"debian/kivo-terminal/usr/bin/kivo-terminal" \
    -e"debian/kivo-terminal/usr/lib/$triplet/kivo-terminal/$needed" 2>&1 >/dev/null) || fail "dpkg-shlibdeps: $report"
[ -z "$report" ] || fail "dpkg-shlibdeps: $report"
echo "package: dpkg-shlibdeps clean"

# Started as packaged it keeps running; without its library it does not start.
QT_QPA_PLATFORM=offscreen KIVOCOM_COM2=loopback "$program" >"$work/run.log" 2>&1 &
pid=$!
sleep 2
kill -0 "$pid" 2>/dev/null || { cat "$work/run.log"; fail "the packaged program did not keep running"; }
kill "$pid"
wait "$pid" 2>/dev/null || true
mv "$private" "$work/away"
status=0
QT_QPA_PLATFORM=offscreen timeout 5 "$program" >"$work/run.log" 2>&1 || status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "the program started without its library"
grep -q "$needed" "$work/run.log" || { cat "$work/run.log"; fail "without its library the program failed otherwise"; }
echo "package: the packaged program starts, and not without its library"
