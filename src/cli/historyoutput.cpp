/*
 * Turns the results of a run into history records and passes them to the recorder, which stores
 * them in batches. resultReady() builds a record and queues it, flush() writes or settles when the
 * recorder says one of them is due, and runFinished() makes the closing write. A HistoryError from
 * the recorder's writing or settling leaves here as an OutputError with the same message. The
 * record building keeps converted texts between calls, so one object's calls share that state.
 */
#include "cli/historyoutput.h"

#include "core/check/anonymity.h"
#include "core/check/verdict.h"
#include "core/list/proxyentry.h"
#include "history/historyerror.h"

#include <QDateTime>

#include <algorithm>

namespace vandrel::cli {

namespace {

// An address's Latin-1 bytes as UTF-8: shared as they are where they are
// ASCII, as addresses are.
QByteArray addressText(const QByteArray &latin1)
{
    if (std::all_of(latin1.cbegin(), latin1.cend(), [](char c) { return uchar(c) < 0x80; }))
        return latin1;
    return QString::fromLatin1(latin1).toUtf8();
}

} // namespace

QByteArrayView geoAddress(const ProbeResult &result)
{
    return result.exitIp.isEmpty() ? QByteArrayView(result.ip) : QByteArrayView(result.exitIp);
}

HistoryOutput::HistoryOutput(history::HistoryDatabase &db, const QString &judge, const history::GeoIp *geoip)
    : recorder_(db)
    , judge_(judge.toUtf8())
    , geoip_(geoip)
{
}

const QByteArray &HistoryOutput::judgeOf(const ProbeResult &result)
{
    // A one-entry cache: results in a row that name the same URL convert it once. The reference
    // returned for such a URL is to lastJudgeText_, which the next different URL overwrites, so it
    // must be used before the next call.
    if (result.judge.isEmpty())
        return judge_;
    if (result.judge != lastJudge_) {
        lastJudge_ = result.judge;
        lastJudgeText_ = result.judge.toUtf8();
    }
    return lastJudgeText_;
}

history::ProbeRecord HistoryOutput::record(const ProbeResult &result, qint64 checkedAt)
{
    history::ProbeRecord record;
    record.checkedAt = checkedAt;
    record.host = result.host;
    record.port = result.port;
    if (result.kind)
        record.kind = kinds_(*result.kind, proxyKindName);
    record.address = addressText(result.ip);
    record.exitAddress = addressText(result.exitIp);
    record.verdict = verdicts_(result.verdict, verdictText);
    record.level = levels_(result.level, anonymityLevelText);
    record.ms = result.ms;
    record.status = result.status;
    if (result.failure != ProbeFailure::None)
        record.failure = failures_(result.failure, probeFailureName);
    record.blame = blames_(result.blame, failureBlameName);
    record.judge = judgeOf(result);
    // Without a GeoIP source the country, asn and org stay as a new record has them. The lookup
    // goes by geoAddress(), so the exit address wins over the address connected to.
    if (geoip_) {
        const history::GeoFacts facts = geoip_->lookup(geoAddress(result));
        record.country = facts.country.toUtf8();
        record.asn = facts.asn;
        record.org = facts.org.toUtf8();
    }
    return record;
}

void HistoryOutput::resultReady(const ProbeResult &result)
{
    if (result.superseded || result.failure == ProbeFailure::Aborted)
        return;
    recorder_.add(record(result, QDateTime::currentMSecsSinceEpoch()));
}

void HistoryOutput::flush()
{
    // A due write goes first; settling is considered only in a call that has no write to make.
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
