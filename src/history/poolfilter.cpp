/*
 * Applies a PoolFilter to reports already read. sinceAt() gives the start of the window to read
 * them with; selectReports() then runs keeps() on each and orders what is left.
 */
#include "history/poolfilter.h"

#include <algorithm>
#include <limits>

namespace vandrel::history {

namespace {

bool lastMeets(const ProxyReport &report, LastProbe last)
{
    switch (last) {
    case LastProbe::Any:
        return true;
    case LastProbe::Working:
        return report.lastWorked;
    case LastProbe::Anonymous:
        return report.lastLevel == QLatin1String("anonymous") || report.lastLevel == QLatin1String("elite");
    case LastProbe::Elite:
        return report.lastLevel == QLatin1String("elite");
    }
    return true;
}

} // namespace

std::optional<qint64> PoolFilter::sinceAt(qint64 now) const
{
    return since ? std::optional<qint64>(now - since->count()) : std::nullopt;
}

bool PoolFilter::keeps(const ProxyReport &report, qint64 now) const
{
    if (last != LastProbe::Any) {
        if (!report.lastWorked || !lastMeets(report, last))
            return false;
        // Applies only when the last probe matters: with LastProbe::Any a slow proxy is kept.
        if (maxTimeMs && report.lastMs > *maxTimeMs)
            return false;
    }
    if (minUptime && report.workingShare() < *minUptime)
        return false;
    // With `now` 10000 and seenWithin 3000, a proxy last working at 7000 stays and one at 6999
    // goes.
    if (seenWithin && (!report.lastWorkingAt || *report.lastWorkingAt < now - seenWithin->count()))
        return false;
    // An unknown country is empty: it fails a list of wanted countries that lacks it, but passes
    // the excluded ones.
    if (!onlyCountries.isEmpty() && !onlyCountries.contains(report.lastCountry))
        return false;
    if (!excludeCountries.isEmpty() && excludeCountries.contains(report.lastCountry))
        return false;
    return true;
}

std::vector<const ProxyReport *> selectReports(const std::vector<ProxyReport> &reports, const PoolFilter &filter,
                                               qint64 now)
{
    std::vector<const ProxyReport *> kept;
    for (const ProxyReport &report : reports)
        if (filter.keeps(report, now))
            kept.push_back(&report);
    // The pointers lead into `reports`, which must outlive them unchanged.
    if (filter.fastestFirst) {
        auto key = [](const ProxyReport *report) {
            return report->medianMs.value_or(std::numeric_limits<qint64>::max());
        };
        // Stable, so equal medians keep the order of `reports`; a missing median sorts as the
        // largest number.
        std::stable_sort(kept.begin(), kept.end(), [&](auto *a, auto *b) { return key(a) < key(b); });
    }
    return kept;
}

} // namespace vandrel::history
