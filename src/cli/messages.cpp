/*
 * Writes messages to standard error through printLine(), which ends each with a line feed and
 * flushes it, so that it appears at once.
 */
#include "cli/messages.h"

#include <cstdio>

namespace vandrel::cli {

void printLine(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

void printError(const QString &message)
{
    printLine(QStringLiteral("vandrel-check: ") + message);
}

void printUsageError(const QString &reason)
{
    printError(reason);
    printLine(QStringLiteral("Try 'vandrel-check --help' for more information."));
}

QString quoted(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace vandrel::cli
