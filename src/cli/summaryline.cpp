#include "cli/summaryline.h"

#include "cli/duration.h"

namespace vandrel::cli {

void RunTally::add(Verdict verdict)
{
    ++finished;
    if (verdict == Verdict::Anonymous)
        ++anonymous;
    else if (verdict == Verdict::NonAnonymous)
        ++nonAnonymous;
}

QString summaryLine(const RunTally &tally, qsizetype total, bool stopped, std::chrono::milliseconds elapsed)
{
    return QStringLiteral("%1checked %2 of %3: %4 anonymous, %5 non-anonymous, %6 no verdict, in %7")
        .arg(stopped ? QStringLiteral("stopped, ") : QString())
        .arg(tally.finished)
        .arg(total)
        .arg(tally.anonymous)
        .arg(tally.nonAnonymous)
        .arg(tally.noVerdict())
        .arg(spokenDuration(elapsed));
}

} // namespace vandrel::cli
