#pragma once

#include <QString>

#include <optional>

// Plain-text figures for the benchmark output, one "label  value" line each.

QString milliseconds(double ms);
QString mebibytes(std::optional<qint64> bytes);

// "2.50x (target within 3x) OK", or OVER when the ratio passes the limit.
QString ratio(double measured, double baseline, double limit);

// Prints a heading, or a label and its value in aligned columns, to stdout.
void printHeading(const QString &text);
void printLine(const QString &label, const QString &value);
