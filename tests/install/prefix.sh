# Sourced by the install checks: installs the built tree named by the
# caller's first argument into a fresh prefix ($prefix, inside the throw-away
# folder $work) and gives them complain() to note a fault and finish() to end
# with the faults and what was installed, or with the caller's PASS line.

build=${1:?usage: $(basename "$0") BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

fail=0
complain() { echo "FAIL: $*"; fail=1; }

finish() {
    [ "$fail" -eq 0 ] || { find "$prefix" -type f | sed "s|^$prefix/|installed: |"; exit 1; }
    echo "PASS: $*"
}
