#pragma once

#include "programrun.h"

#include <QString>
#include <QStringList>

#include <optional>

// A program run to its end under GNU time, which tells what that one child
// used: processor time, user and system, and its peak resident set.
struct MeasuredRun
{
    ProgramRun run;
    double cpuMs = 0;
    std::optional<qint64> peakBytes;
};

// As runProgram(); throws std::runtime_error when /usr/bin/time is missing
// or its account cannot be read.
MeasuredRun runMeasured(const QString &program, const QStringList &arguments,
                        ProgramErrors errors = ProgramErrors::Shown);
