#!/bin/sh
# scripts/check-layers on a copy with its own list of internal headers: each
# kind of include across the layers is found and named, and a tree without
# any passes.
set -eu

source=${1:?usage: check-layers.sh SOURCE_DIR QT_WIDGETS_INCLUDE_DIR}
widgets=${2:?usage: check-layers.sh SOURCE_DIR QT_WIDGETS_INCLUDE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy="$work/tree"
mkdir -p "$copy/src/core/hidden" "$copy/src/history" "$copy/src/cli" "$copy/src/serve" "$copy/src/judge" "$copy/src/gui" "$copy/src/app" "$copy/tests/core" "$copy/tests/gui" "$copy/bench"
printf '# internal\nsecret.h\nhidden/\n' >"$copy/src/core/internal-headers"
printf '#include "core/secret.h"\n#include "core/hidden/deep.h"\n#include "core/public.h"\n#include <curl/curl.h>\n#include <QString>\n' \
    >"$copy/src/core/public.cpp"
printf '#include "core/public.h"\n#include "gui/window.h"\n#include <QLabel>\n' >"$copy/src/gui/window.cpp"
printf '#include "core/secret.h"\n' >"$copy/tests/core/tst_secret.cpp"
printf '#include "core/secret.h"\n' >"$copy/src/core/hidden/deep.h"
printf '#include <QString>\n' >"$copy/src/core/public.h"
printf '#include "gui/window.h"\n' >"$copy/src/app/main.cpp"
printf '#include "gui/window.h"\n' >"$copy/tests/gui/tst_window.cpp"
printf '#include "core/public.h"\n' >"$copy/bench/bench.cpp"
printf '#include "history/store.h"\n#include "core/public.h"\n#include <QSqlQuery>\n#include <maxminddb.h>\n#include <libpq-fe.h>\n#include <sqlite3.h>\n' \
    >"$copy/src/history/store.cpp"
# The programs that read the history include its headers.
printf '#include "history/store.h"\n#include "core/public.h"\n' >"$copy/src/cli/report.cpp"
printf '#include "history/store.h"\n#include "core/public.h"\n' >"$copy/src/serve/pool.cpp"
printf '#include "core/public.h"\n' >"$copy/src/judge/page.cpp"
git -C "$copy" init -q

fail=0
complain() { echo "FAIL: $*"; fail=1; }

"$source/scripts/check-layers" --qt-module-dir "$widgets" "$copy" >"$work/out" 2>&1 \
    || { cat "$work/out"; complain "a tree that keeps to its layers fails"; }

# Each of these breaks one rule: file, include, what is found.
while IFS='|' read -r file include found; do
    cp "$copy/$file" "$work/saved"
    printf '#include %s\n' "$include" >>"$copy/$file"
    if "$source/scripts/check-layers" --qt-module-dir "$widgets" "$copy" >"$work/out" 2>&1; then
        complain "$file: #include $include passes"
    elif ! grep -qF "$file:" "$work/out" || ! grep -qF "$found" "$work/out"; then
        cat "$work/out"
        complain "$file: #include $include is not named as '$found'"
    fi
    cp "$work/saved" "$copy/$file"
done <<'CASES'
src/gui/window.cpp|"core/secret.h"|an internal header of the core
src/gui/window.cpp|"core/hidden/deep.h"|an internal header of the core
src/app/main.cpp|"core/secret.h"|an internal header of the core
tests/gui/tst_window.cpp|"core/hidden/deep.h"|an internal header of the core
bench/bench.cpp|"core/secret.h"|an internal header of the core
src/gui/window.cpp|<curl/curl.h>|libcurl is the core's
src/core/public.cpp|"gui/window.h"|the core includes only its own headers
src/core/public.cpp|"../gui/window.h"|the core includes only its own headers
src/core/public.cpp|<QtWidgets/QLabel>|the core links Qt Core only
src/core/public.cpp|<QtGui>|the core links Qt Core only
src/core/public.cpp|<QLabel>|the core links Qt Core only; this is QtWidgets
src/core/public.h|"core/secret.h"|a public header of the core includes an internal one
src/core/public.h|"core/hidden/deep.h"|a public header of the core includes an internal one
src/core/public.cpp|"history/store.h"|the core includes only its own headers
src/history/store.cpp|"gui/window.h"|the history includes only its own headers and the core's
src/history/store.cpp|"core/secret.h"|an internal header of the core
src/gui/window.cpp|<QSqlDatabase>|Qt SQL, libpq, libsqlite3 and libmaxminddb are the history's
src/app/main.cpp|<QtSql/QSqlQuery>|Qt SQL, libpq, libsqlite3 and libmaxminddb are the history's
src/gui/window.cpp|<maxminddb.h>|Qt SQL, libpq, libsqlite3 and libmaxminddb are the history's
src/app/main.cpp|<libpq-fe.h>|Qt SQL, libpq, libsqlite3 and libmaxminddb are the history's
src/serve/pool.cpp|<QSqlQuery>|Qt SQL, libpq, libsqlite3 and libmaxminddb are the history's
src/serve/pool.cpp|<sqlite3.h>|Qt SQL, libpq, libsqlite3 and libmaxminddb are the history's
src/gui/window.cpp|"history/store.h"|the history is read by vandrel-check (src/cli) and vandrel-serve (src/serve) only
src/judge/page.cpp|"history/store.h"|the history is read by vandrel-check (src/cli) and vandrel-serve (src/serve) only
CASES

[ "$fail" -eq 0 ] || exit 1
echo "PASS: the layer check finds every include across the layers"
