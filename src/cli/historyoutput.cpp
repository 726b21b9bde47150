#include "cli/historyoutput.h"

#include "core/check/anonymity.h"
#include "core/check/verdict.h"
#include "core/list/proxyentry.h"
#include "history/historyerror.h"

#include <QDateTime>

namespace vandrel::cli {

QByteArrayView geoAddress(const ProbeResult &result)
{
    return result.exitIp.isEmpty() ? QByteArrayView(result.ip) : QByteArrayView(result.exitIp);
}

history::ProbeRecord probeRecord(const ProbeResult &result, qint64 checkedAt, const QString &judge,
                                 const history::GeoIp *geoip)
{
    history::ProbeRecord record;
    record.checkedAt = checkedAt;
    record.host = result.host;
    record.port = result.port;
    if (result.kind)
        record.kind = QString::fromLatin1(proxyKindName(*result.kind));
    record.address = QString::fromLatin1(result.ip);
    record.exitAddress = QString::fromLatin1(result.exitIp);
    record.verdict = QString::fromLatin1(verdictText(result.verdict));
    record.level = QString::fromLatin1(anonymityLevelText(result.level));
    record.ms = result.ms;
    record.status = result.status;
    if (result.failure != ProbeFailure::None)
        record.failure = probeFailureName(result.failure);
    record.blame = failureBlameName(result.blame);
    record.judge = result.judge.isEmpty() ? judge : result.judge;
    if (geoip) {
        const history::GeoFacts facts = geoip->lookup(geoAddress(result));
        record.country = facts.country;
        record.asn = facts.asn;
        record.org = facts.org;
    }
    return record;
}

HistoryOutput::HistoryOutput(history::HistoryDatabase &db, QString judge, const history::GeoIp *geoip)
    : recorder_(db)
    , judge_(std::move(judge))
    , geoip_(geoip)
{
}

void HistoryOutput::resultReady(const ProbeResult &result)
{
    if (result.superseded || result.failure == ProbeFailure::Aborted)
        return;
    recorder_.add(probeRecord(result, QDateTime::currentMSecsSinceEpoch(), judge_, geoip_));
}

void HistoryOutput::flush()
{
    if (recorder_.due()) {
        write();
    } else if (recorder_.settleDue()) {
        try {
            recorder_.settle();
        } catch (const history::HistoryError &e) {
            throw OutputError(e.message());
        }
    }
}

void HistoryOutput::runFinished(const RunEnd &)
{
    write(true);
}

void HistoryOutput::write(bool last)
{
    try {
        if (last)
            recorder_.finish();
        else
            recorder_.write();
    } catch (const history::HistoryError &e) {
        throw OutputError(e.message());
    }
}

} // namespace vandrel::cli
