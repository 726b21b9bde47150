#!/bin/sh
# scripts/check-format on a copy: a file formatted as .clang-format says
# passes, a misformatted one fails and is named, and the command the check
# prints formats it.
set -eu

source=${1:?usage: check-format.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy="$work/tree"
mkdir -p "$copy/src/core"
cp "$source/.clang-format" "$copy/"
cp "$source/src/core/list/listfile.cpp" "$copy/src/core/tidy.cpp"
# The same code with every line's indentation taken away and a blank
# doubled after the return type.
sed -e 's/^[[:space:]]*//' -e 's/^\(QByteArray\) /\1  /' "$source/src/core/list/listfile.cpp" >"$copy/src/core/messy.cpp"
git -C "$copy" init -q

fail=0
complain() { echo "FAIL: $*"; fail=1; }

if "$source/scripts/check-format" "$copy" >"$work/out" 2>&1; then
    complain "a misformatted file passes"
fi
cat "$work/out"
grep -q '^  src/core/messy\.cpp$' "$work/out" || complain "the misformatted file is not named"
! grep -q 'tidy\.cpp' "$work/out" || complain "a formatted file is named"
fix=$(sed -n '/^Format them with:$/{n;p;}' "$work/out")
case $fix in
*" -i "*messy.cpp*) ;;
*) complain "no command that formats the file: '$fix'" ;;
esac

# The command as printed fixes what was found.
if [ "$fail" -eq 0 ]; then
    sh -c "$fix" || complain "the printed command fails: $fix"
    "$source/scripts/check-format" "$copy" >"$work/again" 2>&1 || { cat "$work/again"; complain "still unformatted after: $fix"; }
fi

[ "$fail" -eq 0 ] || exit 1
echo "PASS: the format check names the misformatted file and prints the command that formats it"
