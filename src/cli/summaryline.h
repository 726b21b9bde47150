#pragma once

#include "core/check/verdict.h"

#include <QString>

#include <chrono>

namespace vandrel::cli {

// What the probes of a run found, counted as they finish.
struct RunTally
{
    qsizetype finished = 0;
    qsizetype anonymous = 0;
    qsizetype nonAnonymous = 0;

    void add(Verdict verdict);
    qsizetype working() const { return anonymous + nonAnonymous; }
    qsizetype noVerdict() const { return finished - working(); }
};

// The last line of a run: "checked 2000 of 2000: 150 anonymous,
// 50 non-anonymous, 1800 no verdict, in 4.3 s", with "stopped, " in front when
// the run was stopped.
QString summaryLine(const RunTally &tally, qsizetype total, bool stopped, std::chrono::milliseconds elapsed);

} // namespace vandrel::cli
