#!/bin/sh
# Installs a built tree into a fresh prefix and checks that the program, its
# desktop entry, its icon at every size and its AppStream metadata land where
# the desktop looks, that the entry is valid and names them, and that every
# program has its manual page.
set -eu
. "$(dirname "$0")/prefix.sh"

[ -x "$prefix/bin/vandrel" ] || complain "bin/vandrel missing or not executable"

entry="$prefix/share/applications/vandrel.desktop"
if [ -f "$entry" ]; then
    desktop-file-validate "$entry" || complain "desktop-file-validate rejects the entry"
    for key in 'Type=Application' 'Name=Vandrel' 'Exec=vandrel' 'Icon=vandrel'; do
        grep -qx "$key" "$entry" || complain "the entry lacks $key"
    done
    grep -q '^Comment=.' "$entry" || complain "the entry has no comment"
    grep -q '^Categories=.*;' "$entry" || complain "the entry has no categories"
else
    complain "share/applications/vandrel.desktop missing"
fi

# Width and height of a PNG, from its header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}
for size in 16 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/vandrel.png"
    if [ ! -f "$icon" ]; then
        complain "icon ${size}x${size} missing"
    elif [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
        complain "icon ${size}x${size} is no PNG"
    elif [ "$(png_size "$icon")" != "${size}x${size}" ]; then
        complain "icon ${size}x${size} is $(png_size "$icon")"
    fi
done

metainfo="$prefix/share/metainfo/org.example.vandrel.metainfo.xml"
if [ -f "$metainfo" ]; then
    grep -q '<launchable type="desktop-id">vandrel.desktop</launchable>' "$metainfo" \
        || complain "the AppStream metadata does not launch vandrel.desktop"
else
    complain "share/metainfo/org.example.vandrel.metainfo.xml missing"
fi

for program in "$prefix"/bin/*; do
    name=$(basename "$program")
    [ -f "$prefix/share/man/man1/$name.1.gz" ] || complain "bin/$name has no share/man/man1/$name.1.gz"
done

finish "program, manual page, desktop entry, icons and metadata installed under the prefix"
