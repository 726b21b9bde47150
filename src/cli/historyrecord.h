#pragma once

#include "core/check/proberesult.h"
#include "core/list/proxytable.h"
#include "history/geoip.h"
#include "history/proberecord.h"

#include <QString>

namespace vandrel::cli {

// A finished probe as the history keeps it: checked at `checkedAt` (ms
// since 1970) against the test page `judge`, with what the GeoIP databases
// say of its exit, when they were asked.
history::ProbeRecord probeRecord(const ProxyTable &table, const ProbeResult &result, qint64 checkedAt,
                                 const QString &judge, const history::GeoFacts *facts);

// The address whose country the exit's is: the exit address where the test
// page showed one, else the address connected to, which is the exit of most
// proxies.
QByteArray geoAddress(const ProbeResult &result);

} // namespace vandrel::cli
