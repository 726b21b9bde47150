/*
 * Reads a file of test pages into a list, stopping at the first problem with a UsageError. The
 * whole file is read within a size limit, then split at line feeds and checked line by line, so
 * the caller gets either a complete, non-empty list or an exception.
 */
#include "cli/judgesfile.h"

#include "cli/checkplan.h"
#include "cli/messages.h"
#include "core/net/fetchplan.h"

#include <QFile>

namespace vandrel::cli {

namespace {

// A judges file lists a few pages; anything past this is no such file.
constexpr qint64 MaxJudgesFileSize = 1024 * 1024;

} // namespace

QList<JudgePage> readJudgesFile(const QString &path, const QByteArray &defaultKey)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("--judges %1: %2").arg(quoted(path), file.errorString()));
    // One byte more than the limit is asked for, so that a file of exactly 1048576 bytes passes
    // and a longer one shows itself without being read whole.
    const QByteArray bytes = file.read(MaxJudgesFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw UsageError(QStringLiteral("--judges %1: %2").arg(quoted(path), file.errorString()));
    if (bytes.size() > MaxJudgesFileSize)
        throw UsageError(QStringLiteral("--judges %1 is larger than %2 bytes: no list of test pages")
                             .arg(quoted(path))
                             .arg(MaxJudgesFileSize));
    QList<JudgePage> pages;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        QByteArray line = lines[number];
        if (line.endsWith('\r'))
            line.chop(1);
        // Only a '#' in the first column starts a comment; after a space it is taken as part of a
        // URL and rejected.
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        auto bad = [&](const QString &why) {
            return UsageError(QStringLiteral("--judges %1, line %2: %3").arg(quoted(path)).arg(number + 1).arg(why));
        };
        // The first TAB divides the line: the URL is trimmed, while the key keeps its spaces and
        // further TABs as written.
        const qsizetype tab = line.indexOf('\t');
        const QString url = QString::fromUtf8(tab < 0 ? line : line.left(tab)).trimmed();
        if (!isHttpUrl(url))
            throw bad(QStringLiteral("%1 is no http:// or https:// URL").arg(quoted(url)));
        // The default key serves only lines without a TAB. A TAB with nothing after it is an
        // error, even when a default exists.
        QByteArray key = tab < 0 ? defaultKey : line.mid(tab + 1);
        if (key.isEmpty())
            throw bad(tab < 0 ? QStringLiteral("no key phrase after a TAB, and no --key for it")
                              : QStringLiteral("the key phrase after the TAB is empty"));
        pages.append({url, key});
    }
    if (pages.isEmpty())
        throw UsageError(QStringLiteral("--judges %1 names no test page").arg(quoted(path)));
    return pages;
}

} // namespace vandrel::cli
