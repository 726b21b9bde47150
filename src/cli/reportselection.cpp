/*
 * Decides whether one proxy's report passes the selection: each condition that is set can reject
 * it, and what none rejects is kept.
 */
#include "cli/reportselection.h"

namespace vandrel::cli {

namespace {

bool lastMeets(const history::ProxyReport &report, OnlyFilter only)
{
    switch (only) {
    case OnlyFilter::All:
        return true;
    case OnlyFilter::Working:
        return report.lastWorked;
    case OnlyFilter::Anonymous:
        return report.lastLevel == QLatin1String("anonymous") || report.lastLevel == QLatin1String("elite");
    case OnlyFilter::Elite:
        return report.lastLevel == QLatin1String("elite");
    }
    return true;
}

} // namespace

bool ReportSelection::keeps(const history::ProxyReport &report, qint64 now) const
{
    // The time limit counts only here: with OnlyFilter::All, a slow last probe rejects nothing.
    if (only != OnlyFilter::All) {
        if (!report.lastWorked || !lastMeets(report, only))
            return false;
        if (maxTimeMs && report.lastMs > *maxTimeMs)
            return false;
    }
    if (minUptime && report.workingShare() < *minUptime)
        return false;
    // A proxy that never worked fails; one exactly at the limit passes.
    if (seenWithin && (!report.lastWorkingAt || *report.lastWorkingAt < now - seenWithin->count()))
        return false;
    // An unknown, empty country fails this list but passes the excluding one, unless listed there.
    if (!onlyCountries.isEmpty() && !onlyCountries.contains(report.lastCountry))
        return false;
    if (!excludeCountries.isEmpty() && excludeCountries.contains(report.lastCountry))
        return false;
    return true;
}

} // namespace vandrel::cli
