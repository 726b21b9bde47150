/*
 * Builds one history record from a probe result, the table row it belongs to and optional GeoIP
 * facts. The host and port come from the table and the rest from the result or the caller, so
 * result.row must still be the row that was probed.
 */
#include "cli/historyrecord.h"

#include "core/check/anonymity.h"
#include "core/check/verdict.h"
#include "core/list/proxyentry.h"

namespace vandrel::cli {

history::ProbeRecord probeRecord(const ProxyTable &table, const ProbeResult &result, qint64 checkedAt,
                                 const QString &judge, const history::GeoFacts *facts)
{
    history::ProbeRecord record;
    record.checkedAt = checkedAt;
    record.host = table.cell(result.row, ProxyTable::Host).toByteArray();
    record.port = table.cell(result.row, ProxyTable::Port).toByteArray();
    if (result.kind)
        record.kind = QString::fromLatin1(proxyKindName(*result.kind));
    record.address = QString::fromLatin1(result.ip);
    record.verdict = QString::fromLatin1(verdictText(result.verdict));
    record.level = QString::fromLatin1(anonymityLevelText(result.level));
    record.ms = result.ms;
    record.status = result.status;
    // A probe without a failure leaves the field as a new record has it, rather than storing a
    // name for None.
    if (result.failure != ProbeFailure::None)
        record.failure = probeFailureName(result.failure);
    record.judge = judge;
    if (facts) {
        record.country = facts->country;
        record.asn = facts->asn;
        record.org = facts->org;
    }
    return record;
}

QByteArray geoAddress(const ProbeResult &result)
{
    return result.ip;
}

} // namespace vandrel::cli
