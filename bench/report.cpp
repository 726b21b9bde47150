#include "report.h"

#include <QtNumeric>

#include <cstdio>

namespace {

void print(const QString &text)
{
    std::fputs(qUtf8Printable(text + u'\n'), stdout);
    std::fflush(stdout);
}

} // namespace

QString milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(ms, 0, 'f', 1);
}

QString mebibytes(std::optional<qint64> bytes)
{
    if (!bytes)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 MiB").arg(double(*bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

QString ratio(double measured, double baseline, double limit)
{
    const double ratio = baseline > 0 ? measured / baseline : qInf();
    return QStringLiteral("%1x (target within %2x) %3")
        .arg(ratio, 0, 'f', 2)
        .arg(limit)
        .arg(ratio <= limit ? QStringLiteral("OK") : QStringLiteral("OVER"));
}

void printHeading(const QString &text)
{
    print(QString());
    print(text);
}

void printLine(const QString &label, const QString &value)
{
    print(QStringLiteral("  %1 %2").arg(label + u':', -36).arg(value));
}
