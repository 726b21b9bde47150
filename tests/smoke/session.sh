# Sourced by the smoke tests, with the test's own arguments. Runs the calling
# script again under a private X server, then gives it a scratch folder $work
# with private settings, home and runtime folders, all removed at the end
# together with the program $pid if it still runs.

if [ -z "${VANDREL_SMOKE_INNER:-}" ]; then
    VANDREL_SMOKE_INNER=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset QT_QPA_PLATFORM
