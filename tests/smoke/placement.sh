#!/bin/sh
# Starts the built program under a private X server with a window manager
# (openbox), which puts a title bar and a border around each window, and
# checks that the whole frame, title bar included, sits in the middle of the
# screen's work area: the main window at start, the About box, and the main
# window after a message at start (a list file that is gone). Each is
# measured once the window manager has told the frame's extents.
set -eu

program=${1:?usage: placement.sh PROGRAM}

. "$(dirname "$0")/session.sh"

fail() {
    echo "FAIL: $*"
    cat "$work/out.log" 2>/dev/null || true
    exit 1
}

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
helpers="$wm"
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"

# The id of the first visible window captioned $1.
find_window() {
    for _ in $(seq 100); do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.1
    done
    return 1
}

# "left right top bottom" of the window's frame, once the window manager has
# set _NET_FRAME_EXTENTS; nothing before.
extents() {
    xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/\1 \2 \3 \4/p'
}

# "x y width height" of the frame of window $1.
frame_of() {
    set -- "$1" $(extents "$1")
    geometry=$(xwininfo -id "$1")
    x=$(echo "$geometry" | sed -n 's/.*Absolute upper-left X: *\(-*[0-9]*\)/\1/p')
    y=$(echo "$geometry" | sed -n 's/.*Absolute upper-left Y: *\(-*[0-9]*\)/\1/p')
    w=$(echo "$geometry" | sed -n 's/.*Width: *\([0-9]*\)/\1/p')
    h=$(echo "$geometry" | sed -n 's/.*Height: *\([0-9]*\)/\1/p')
    echo "$((x - $2)) $((y - $4)) $((w + $2 + $3)) $((h + $4 + $5))"
}

# How far (dx dy) the frame of window $1 is from the middle of the work area.
offset_of() {
    set -- $(frame_of "$1") $(xprop -root _NET_WORKAREA | sed -n 's/.* = \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\).*/\1 \2 \3 \4/p')
    echo "$(($1 - ($5 + ($7 - $3) / 2))) $(($2 - ($6 + ($8 - $4) / 2)))"
}

# Waits for the frame extents of window $2, then for it to settle in the
# middle (within the pixel that halving may lose); fails naming $1 and the
# offset otherwise.
expect_centred() {
    for _ in $(seq 100); do
        [ -n "$(extents "$2")" ] && break
        sleep 0.1
    done
    [ -n "$(extents "$2")" ] || fail "$1: the window manager set no frame extents"
    offset=
    for _ in $(seq 50); do
        offset=$(offset_of "$2")
        set -- "$1" "$2" $offset
        [ "${3#-}" -le 1 ] && [ "${4#-}" -le 1 ] && { echo "ok: $1 centred, frame $(frame_of "$2")"; return 0; }
        sleep 0.1
    done
    fail "$1: the frame $(frame_of "$2") is $offset px (right, down) off the middle of the work area"
}

close_program() {
    xdotool mousemove --window "$1" 481 96 click 1
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program still runs after Exit"
    wait "$pid" || fail "the program ended with an error"
    pid=
}

# At start.
"$program" >"$work/out.log" 2>&1 &
pid=$!
main=$(find_window Vandrel) || fail "no window captioned Vandrel"
expect_centred "main window" "$main"

# The About box: About is at 406, 87, 48 x 19 in the top panel.
xdotool mousemove --window "$main" 430 96 click 1
about=$(find_window About) || fail "About showed no box"
expect_centred "About box" "$about"
xdotool mousemove --window "$about" 267 218 click 1
for _ in $(seq 50); do
    [ -z "$(xdotool search --onlyvisible --name '^About$' 2>/dev/null)" ] && break
    sleep 0.1
done
close_program "$main"

# After a message at start: the list the settings name is gone.
mkdir -p "$XDG_CONFIG_HOME"
printf '[Data]\nFile=%s\n' "$work/gone.txt" >"$XDG_CONFIG_HOME/vandrel.ini"
"$program" >"$work/out.log" 2>&1 &
pid=$!
box=$(find_window Error) || fail "no message at start"
for _ in $(seq 100); do
    [ -n "$(extents "$box")" ] && break
    sleep 0.1
done
xdotool windowactivate --sync "$box" key Return
main=$(find_window Vandrel) || fail "no window captioned Vandrel after the message"
expect_centred "main window after the message" "$main"
close_program "$main"
echo "PASS: the frames of the main window, the About box and the main window after a message sit in the middle"
