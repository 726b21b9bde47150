#!/bin/sh
# Starts the built program under a private X server twice. The first start
# finds no settings, is closed with Exit and must leave the settings file with
# all nine keys. The second finds a folder where the settings file belongs:
# closing it must show the one message, and after OK the program must end by
# itself, cleanly.
set -eu

program=${1:?usage: settings.sh PROGRAM}

. "$(dirname "$0")/session.sh"
settings="$XDG_CONFIG_HOME/$(basename "$program" | tr '[:upper:]' '[:lower:]').ini"

fail() {
    echo "FAIL: $*"
    cat "$work/out.log" 2>/dev/null || true
    exit 1
}

# Prints the id of the first visible window whose caption is $1.
find_window() {
    for _ in $(seq 100); do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.1
    done
    return 1
}

start_and_exit() {
    "$program" >"$work/out.log" 2>&1 &
    pid=$!
    window=$(find_window Vandrel) || fail "no window captioned Vandrel appeared"
    for _ in $(seq 50); do
        size=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
        [ "$size" = "514x368" ] && break
        sleep 0.1
    done
    # The Exit button: 458, 87, 47 x 19 in the top panel.
    xdotool mousemove --window "$window" 481 96 click 1
}

wait_for_end() {
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program still runs after $1"
    status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || fail "the program ended with status $status after $1"
}

# First start: no settings folder at all.
start_and_exit
wait_for_end "Exit"
expected=$(printf '[Data]\nURL=http://\nKey=\nIP=\nHostName=\nFile=\nTest=0\nEachTest=1\nEndAll=0\nEachTime=0')
[ "$(cat "$settings" 2>/dev/null)" = "$expected" ] || fail "the first start left $(cat "$settings" 2>/dev/null || echo 'no settings file')"

# The settings file cannot be written.
rm -f "$settings"
mkdir "$settings"
start_and_exit
box=$(find_window Error) || fail "no message box after Exit"
xdotool windowfocus --sync "$box" key Return
wait_for_end "the message"
[ -d "$settings" ] || fail "the folder in the settings file's place is gone"
echo "PASS: the first start wrote its settings; an unwritable settings file was told and the program ended"
