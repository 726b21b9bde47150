#pragma once

#include "core/check/judgepool.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vandrel::cli {

// Reads the test pages of --judges FILE: one "URL<TAB>key phrase" a line; a
// line with a URL alone takes `defaultKey`. Blank lines and lines that start
// with '#' are skipped; a CR before the line feed is dropped. Throws
// UsageError naming the file and the line of the first line that is not of
// that form (no http:// or https:// URL, a key that is empty), and when the
// file cannot be read or names no page.
QList<JudgePage> readJudgesFile(const QString &path, const QByteArray &defaultKey);

} // namespace vandrel::cli
