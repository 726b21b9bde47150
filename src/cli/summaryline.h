#pragma once

#include "core/check/proberesult.h"

#include <QString>

#include <chrono>

namespace vandrel::cli {

// What the probes of a run found, counted as they finish.
struct RunTally
{
    qsizetype finished = 0;
    qsizetype anonymous = 0;
    qsizetype nonAnonymous = 0;
    // Of those without a verdict, the failures that were not the proxy's:
    // its test page was down then, or this machine failed.
    qsizetype judgeFailures = 0;
    qsizetype localFailures = 0;

    void add(const ProbeResult &result);
    qsizetype working() const { return anonymous + nonAnonymous; }
    qsizetype noVerdict() const { return finished - working(); }
};

// The last line of a run: "checked 2000 of 2000: 150 anonymous,
// 50 non-anonymous, 1800 no verdict, in 4.3 s", with "stopped, " in front when
// the run was stopped, and after the count without a verdict how many of
// them were not the proxies' fault: "(12 for the test page, 3 for this
// machine)".
QString summaryLine(const RunTally &tally, qsizetype total, bool stopped, std::chrono::milliseconds elapsed);
// A line more when most failures were this machine's; empty otherwise.
QString localFailuresLine(const RunTally &tally);

} // namespace vandrel::cli
