#!/bin/sh
# Starts the built program under a private X server, clicks About, expects the
# About box at its size, closes it with OK and then the program with Exit.
set -eu

program=${1:?usage: about.sh PROGRAM}

. "$(dirname "$0")/session.sh"

"$program" >"$work/out.log" 2>&1 &
pid=$!

# The first visible window captioned $1 that is $2 in size, or nothing.
find_window() {
    for _ in $(seq 100); do
        for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
            size=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: //p')
            [ "$size" = "$2" ] && { echo "$w"; return; }
        done
        sleep 0.1
    done
}

main=$(find_window Vandrel 514x368)
[ -n "$main" ] || { echo "FAIL: no 514x368 window captioned Vandrel"; cat "$work/out.log"; exit 1; }

# About: 406, 87, 48 x 19 in the top panel.
xdotool mousemove --window "$main" 430 96 click 1
about=$(find_window About 304x232)
[ -n "$about" ] || { echo "FAIL: About showed no 304x232 box captioned About"; exit 1; }

# OK: 237, 208, 61 x 20.
xdotool mousemove --window "$about" 267 218 click 1
for _ in $(seq 50); do
    [ -z "$(xdotool search --onlyvisible --name '^About$' 2>/dev/null)" ] && break
    sleep 0.1
done
[ -z "$(xdotool search --onlyvisible --name '^About$' 2>/dev/null)" ] || { echo "FAIL: OK left the box open"; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended with the box"; exit 1; }

xdotool mousemove --window "$main" 481 96 click 1
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && { echo "FAIL: the program still runs after Exit"; exit 1; }
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the program ended with status $status"; cat "$work/out.log"; exit 1; }
echo "PASS: About showed the box, OK closed it, Exit ended the program"
