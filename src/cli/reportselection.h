#pragma once

#include "cli/checkoptions.h"
#include "history/historyreport.h"

#include <QStringList>

#include <chrono>
#include <optional>

namespace vandrel::cli {

// Which proxies of a report are kept: by their last probe (--only, with a
// working one slower than --max-time as not working), their working share
// (--min-uptime), when they last worked (--seen-within) and their exit's
// country.
struct ReportSelection
{
    OnlyFilter only = OnlyFilter::All;
    std::optional<qint64> maxTimeMs;
    std::optional<double> minUptime;
    std::optional<std::chrono::milliseconds> seenWithin;
    QStringList onlyCountries;
    QStringList excludeCountries;

    // `now`: ms since 1970.
    bool keeps(const history::ProxyReport &report, qint64 now) const;
};

} // namespace vandrel::cli
