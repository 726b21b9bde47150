#!/bin/sh
# Compares the options a manual page documents with those its program has.
#
#   check-options.sh PAGE.scd --help PROGRAM     # exactly what `PROGRAM --help` lists
#   check-options.sh PAGE.scd --no-help PROGRAM  # a program without --help: Qt's standard options only
#
# The page's options are the terms of its OPTIONS section: lines that begin
# with an option in bold, "*-t*, *--timeout* _seconds_". The program's are the
# option column of its --help: lines that begin, after blanks, with "-".
set -eu

page=${1:?usage: check-options.sh PAGE.scd --help|--no-help PROGRAM}
mode=${2:?usage: check-options.sh PAGE.scd --help|--no-help PROGRAM}
program=${3:?usage: check-options.sh PAGE.scd --help|--no-help PROGRAM}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk '/^# /{ inside = ($0 == "# OPTIONS") } inside && /^\*-/' "$page" \
    | grep -o '\*--\?[A-Za-z0-9][-A-Za-z0-9]*\*' | tr -d '*' | sort -u >"$work/page"
if [ ! -s "$work/page" ] && ! grep -qx '# OPTIONS' "$page"; then
    echo "FAIL: $page has no OPTIONS section"
    exit 1
fi

case $mode in
--help)
    if ! "$program" --help >"$work/help" 2>"$work/stderr"; then
        echo "FAIL: $program --help did not end with status 0"
        cat "$work/help" "$work/stderr"
        exit 1
    fi
    # The option column ends where two blanks begin the description.
    sed -n 's/^[[:blank:]]\{1,\}\(-.*\)$/\1/p' "$work/help" | sed 's/  .*//' \
        | grep -o -- '--\?[A-Za-z0-9][-A-Za-z0-9]*' | sort -u >"$work/program"
    what="$(basename "$program") --help"
    ;;
--no-help)
    # What QGuiApplication and QApplication take from any program's arguments.
    printf '%s\n' -platform -platformpluginpath -platformtheme -plugin -qwindowgeometry -qwindowicon \
        -qwindowtitle -reverse -session -display -geometry -style -stylesheet -widgetcount -qmljsdebugger \
        | sort -u >"$work/program"
    # The page may name a subset: it documents no option the program lacks.
    comm -23 "$work/page" "$work/program" >"$work/extra"
    if [ -s "$work/extra" ]; then
        echo "FAIL: $page documents options that are not Qt's standard ones:"
        sed 's/^/  /' "$work/extra"
        exit 1
    fi
    echo "PASS: $(basename "$page") documents Qt's standard options only: $(tr '\n' ' ' <"$work/page")"
    exit 0
    ;;
*)
    echo "usage: check-options.sh PAGE.scd --help|--no-help PROGRAM" >&2
    exit 2
    ;;
esac

comm -13 "$work/page" "$work/program" >"$work/undocumented"
comm -23 "$work/page" "$work/program" >"$work/unknown"
fail=0
if [ -s "$work/undocumented" ]; then
    echo "FAIL: $what lists options that $(basename "$page") does not document:"
    sed 's/^/  /' "$work/undocumented"
    fail=1
fi
if [ -s "$work/unknown" ]; then
    echo "FAIL: $(basename "$page") documents options that $what does not list:"
    sed 's/^/  /' "$work/unknown"
    fail=1
fi
[ "$fail" -eq 0 ] || exit 1
echo "PASS: $(basename "$page") and $what name the same options: $(tr '\n' ' ' <"$work/page")"
