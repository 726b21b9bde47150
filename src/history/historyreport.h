#pragma once

#include "history/historydatabase.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vandrel::history {

// What the history says of one proxy (one entry as written) over a window
// of time.
struct ProxyReport
{
    QByteArray host;
    QByteArray port;
    qint64 checks = 0;
    qint64 working = 0;                  // probes with a verdict
    std::optional<qint64> lastWorkingAt; // ms since 1970
    qint64 lastCheckedAt = 0;
    // Of the working probes' times.
    std::optional<qint64> medianMs;
    std::optional<qint64> p90Ms;
    // The last probe's.
    bool lastWorked = false;
    qint64 lastMs = 0;
    QString lastLevel;
    QString lastKind;
    // The last working probe's exit address (the address connected to when
    // the test page showed none) and its country and network.
    QString lastExit;
    QString lastCountry;
    std::optional<qint64> lastAsn;
    QString lastOrg;

    double workingShare() const { return checks > 0 ? double(working) / double(checks) : 0; }
};

// Every proxy with a probe checked at or after `since` (ms since 1970; all
// without it), in the order of host and port. The times' median and 90th
// percentile are worked out here: SQLite has no percentile function.
// Throws HistoryError.
std::vector<ProxyReport> readReport(HistoryDatabase &db, std::optional<qint64> since = std::nullopt);

} // namespace vandrel::history
