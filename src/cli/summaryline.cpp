/*
 * Counts the results of a run by verdict and blame, and words the closing lines from those counts.
 * RunTally::add() takes each result once; summaryLine() and localFailuresLine() only read the
 * tally.
 */
#include "cli/summaryline.h"

#include "cli/duration.h"

#include <QStringList>

namespace vandrel::cli {

// Blame is looked at only when there is no verdict. A failure with any other blame raises
// `finished` alone, and so still shows up in noVerdict().
void RunTally::add(const ProbeResult &result)
{
    ++finished;
    if (result.verdict == Verdict::Anonymous)
        ++anonymous;
    else if (result.verdict == Verdict::NonAnonymous)
        ++nonAnonymous;
    else if (result.blame == FailureBlame::Judge)
        ++judgeFailures;
    else if (result.blame == FailureBlame::Local)
        ++localFailures;
}

QString summaryLine(const RunTally &tally, qsizetype total, bool stopped, std::chrono::milliseconds elapsed)
{
    QStringList notTheProxies;
    if (tally.judgeFailures > 0)
        notTheProxies.append(QStringLiteral("%1 for the test page").arg(tally.judgeFailures));
    if (tally.localFailures > 0)
        notTheProxies.append(QStringLiteral("%1 for this machine").arg(tally.localFailures));
    // Brings its own leading space, so nothing is left over in the line when it is empty.
    const QString why =
        notTheProxies.isEmpty() ? QString() : QStringLiteral(" (") + notTheProxies.join(QStringLiteral(", ")) + u')';
    return QStringLiteral("%1checked %2 of %3: %4 anonymous, %5 non-anonymous, %6 no verdict%7, in %8")
        .arg(stopped ? QStringLiteral("stopped, ") : QString())
        .arg(tally.finished)
        .arg(total)
        .arg(tally.anonymous)
        .arg(tally.nonAnonymous)
        .arg(tally.noVerdict())
        .arg(why, spokenDuration(elapsed));
}

QString localFailuresLine(const RunTally &tally)
{
    // Needs more than half: of 10 without a verdict, 5 local failures give no line, 6 do. With
    // none at all, 0 <= 0 also returns empty.
    if (tally.localFailures * 2 <= tally.noVerdict())
        return {};
    return QStringLiteral("most probes failed on this machine's side (out of ports, open files or memory, or no "
                          "network), not the proxies': the list deserves another run");
}

} // namespace vandrel::cli
