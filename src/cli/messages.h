#pragma once

#include <QString>

namespace vandrel::cli {

// "vandrel-check: " and the message, on standard error.
void printError(const QString &message);

// The reason, and a hint to --help on the next line.
void printUsageError(const QString &reason);

// A line of its own on standard error.
void printLine(const QString &text);

} // namespace vandrel::cli
