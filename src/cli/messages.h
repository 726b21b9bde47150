#pragma once

#include <QString>

namespace vandrel::cli {

// "vandrel-check: " and the message, on standard error.
void printError(const QString &message);

// The reason, and a hint to --help on the next line.
void printUsageError(const QString &reason);

// A line of its own on standard error.
void printLine(const QString &text);

// `value` in double quotes, as the messages show a value given.
QString quoted(const QString &value);

} // namespace vandrel::cli
