#!/bin/sh
# Starts the built program under a private X server, finds its main window by
# its caption, clicks Exit and expects the program to end by itself, cleanly.
set -eu

program=${1:?usage: exit.sh PROGRAM}

. "$(dirname "$0")/session.sh"

"$program" >"$work/out.log" 2>&1 &
pid=$!

window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Vandrel$' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "FAIL: no window captioned Vandrel appeared"
    cat "$work/out.log"
    exit 1
fi

# Wait until the window is mapped at its full size before clicking.
for _ in $(seq 50); do
    size=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
    [ "$size" = "514x368" ] && break
    sleep 0.1
done
[ "$size" = "514x368" ] || { echo "FAIL: window is $size, not 514x368"; exit 1; }

# The Exit button: 458, 87, 47 x 19 in the top panel at the window's corner.
xdotool mousemove --window "$window" 481 96 click 1

for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program still runs after Exit"
    exit 1
fi
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the program ended with status $status"; cat "$work/out.log"; exit 1; }
echo "PASS: the window opened and Exit ended the program"
