# Sourced by the smoke tests, with the test's own arguments. Starts a private
# X server on a display number it picks itself (-displayfd: two tests started
# at once, or by other builds on the machine, never get the same one), then
# gives the test a scratch folder $work with private settings, home and
# runtime folders, all removed at the end together with the program $pid,
# the processes a test names in $helpers (a window manager, say) and the X
# server, if they still run. A test ends the session with end_session, the
# EXIT trap, and never sets a trap of its own in its place.

work=$(mktemp -d)
pid=
xserver=
helpers=
end_session() {
    for helper in $helpers; do kill "$helper" 2>/dev/null || true; done
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    if [ -n "$xserver" ]; then kill "$xserver" 2>/dev/null || true; wait "$xserver" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap end_session EXIT
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"

# The server writes its display number to the pipe once it takes
# connections; if it ends first, the pipe closes and the number is empty.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xserver=$!
display=
read -r display <"$work/display" || true
if [ -z "$display" ]; then
    echo "FAIL: the X server did not start"
    cat "$work/xvfb.log"
    exit 1
fi
export DISPLAY=":$display"

export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset QT_QPA_PLATFORM
