#pragma once

#include "history/historyreport.h"

#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace vandrel::history {

// What a proxy's last probe must have shown to be kept.
enum class LastProbe { Any, Working, Anonymous, Elite };

// Which proxies of the history are kept, as vandrel-check's --report and
// --from-history and vandrel-serve's --from-history choose them: by their
// last probe (with a working one slower than maxTimeMs as not working),
// their working share, when they last worked and their exit's country;
// over the probes of the last `since` only.
struct PoolFilter
{
    LastProbe last = LastProbe::Any;
    std::optional<qint64> maxTimeMs;
    std::optional<std::chrono::milliseconds> since;
    std::optional<double> minUptime;
    std::optional<std::chrono::milliseconds> seenWithin;
    QStringList onlyCountries; // upper case
    QStringList excludeCountries;
    // Fastest first by the median time, those that never worked after them.
    bool fastestFirst = false;

    // The start of the probes read (ms since 1970), none for all; `now` in
    // ms since 1970, as below.
    std::optional<qint64> sinceAt(qint64 now) const;
    bool keeps(const ProxyReport &report, qint64 now) const;
};

// The reports `filter` keeps, in its order.
std::vector<const ProxyReport *> selectReports(const std::vector<ProxyReport> &reports, const PoolFilter &filter,
                                               qint64 now);

} // namespace vandrel::history
