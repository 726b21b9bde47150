#pragma once

#include <QtGlobal>

#include <optional>

// The most memory the process has held at once so far (peak resident set,
// or peak working set on Windows), in bytes; nothing where the system does
// not tell.
std::optional<qint64> peakMemoryBytes();

// The most memory any child process this one has waited for held at once
// (peak resident set of the largest); nothing where the system does not tell.
std::optional<qint64> peakChildMemoryBytes();
