#!/bin/sh
# Builds the Debian package from a built tree with CPack, unpacks it into a
# throw-away root and checks what lands where: every program in /usr/bin with
# its manual page, the desktop entry, the icons, the AppStream metadata and
# Debian's copyright and changelog. Then lintian must find neither errors nor
# warnings, and appstreamcli the installed metadata valid.
set -eu

build=${1:?usage: check.sh BUILD_DIR VERSION}
version=${2:?usage: check.sh BUILD_DIR VERSION}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arch=$(dpkg --print-architecture)
deb="$work/out/vandrel_${version}_${arch}.deb"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; exit 1; }
[ -f "$deb" ] || { cat "$work/cpack.log"; ls "$work/out"; echo "FAIL: no $(basename "$deb")"; exit 1; }

fail=0
complain() { echo "FAIL: $*"; fail=1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vandrel ] || complain "package name is $(field Package)"
[ "$(field Version)" = "$version" ] || complain "version is $(field Version)"
[ "$(field Architecture)" = "$arch" ] || complain "architecture is $(field Architecture)"
# The dependencies come from the programs' libraries.
for library in libcurl4 libqt6core6 libqt6widgets6 libc6; do
    field Depends | grep -q "\\b$library\\b" || complain "Depends lacks $library: $(field Depends)"
done

root="$work/root"
dpkg -x "$deb" "$root"
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || complain "files outside /usr: $outside"

usr="$root/usr"
programs=$(ls "$usr/bin" 2>/dev/null || true)
echo "$programs" | grep -qx vandrel || complain "/usr/bin/vandrel missing"
for program in $programs; do
    [ -x "$usr/bin/$program" ] || complain "/usr/bin/$program is not executable"
    file -b "$usr/bin/$program" | grep -q ', stripped' || complain "/usr/bin/$program is not stripped"
    page="$usr/share/man/man1/$program.1.gz"
    if [ ! -f "$page" ]; then
        complain "/usr/bin/$program has no manual page"
    elif ! gzip -dc "$page" | grep -q "^\\.TH \"$program\" \"1\""; then
        complain "$program.1.gz is no manual page of $program"
    fi
done

# The judge's unit starts the program the package installs, as packaged.
unit="$usr/lib/systemd/system/vandrel-judge.service"
if [ ! -f "$unit" ]; then
    complain "/usr/lib/systemd/system/vandrel-judge.service missing"
else
    program=$(sed -n 's|^ExecStart=\([^ ]*\).*|\1|p' "$unit")
    [ "$program" = /usr/bin/vandrel-judge ] || complain "the unit starts $program, not /usr/bin/vandrel-judge"
    [ -x "$root$program" ] || complain "the unit's program $program is not in the package"
fi

# What the package, the menu entry and the metadata say it checks: every
# kind, not HTTP proxies alone.
field Description | grep -q 'SOCKS' || complain "the package description names no SOCKS: $(field Description)"
if field Description | grep -qi 'list of HTTP proxies\|^HTTP proxy checker'; then
    complain "the package description still speaks of HTTP proxies alone"
fi
grep -q '^Comment=.*SOCKS' "$usr/share/applications/vandrel.desktop" 2>/dev/null \
    || complain "the desktop entry's comment names no SOCKS"

[ -f "$usr/share/applications/vandrel.desktop" ] || complain "desktop entry missing"
for size in 16 32 48 64 128 256; do
    icon="$usr/share/icons/hicolor/${size}x${size}/apps/vandrel.png"
    [ -f "$icon" ] || complain "icon ${size}x${size} missing"
done
[ -f "$usr/share/doc/vandrel/copyright" ] || complain "copyright missing"
gzip -dc "$usr/share/doc/vandrel/changelog.gz" 2>/dev/null | head -n 1 | grep -q "^vandrel ($version)" \
    || complain "changelog.gz missing or not of version $version"

metainfo=$(ls "$usr/share/metainfo/"*.metainfo.xml 2>/dev/null || true)
if [ -z "$metainfo" ]; then
    complain "AppStream metadata missing"
else
    appstreamcli validate-tree --no-net "$root" || complain "appstreamcli rejects the installed metadata"
    desktop_id=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' $metainfo)
    [ -f "$usr/share/applications/$desktop_id" ] || complain "the metadata launches $desktop_id, which is not installed"
    grep -q "<release version=\"$version\" date=\"[0-9-]*\"" $metainfo \
        || complain "the metadata has no release $version with a date"
fi

# Errors and warnings both fail; lintian's infos and pedantic notes do not.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || complain "lintian:"
grep -v '^running with root privileges' "$work/lintian.log" || true

[ "$fail" -eq 0 ] || { (cd "$root" && find . -type f) | sed 's|^\./|packaged: /|'; exit 1; }
echo "PASS: $(basename "$deb") holds $(echo $programs) with pages, entry, icons and metadata; lintian is content"
