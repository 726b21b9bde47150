#pragma once

#include <QtGlobal>

#include <optional>

// The memory the process holds now (resident set), in bytes; nothing where
// the system does not tell.
std::optional<qint64> currentMemoryBytes();

// Processor time the process has used so far, user and system, in
// milliseconds; nothing where the system does not tell.
std::optional<double> cpuTimeMs();
