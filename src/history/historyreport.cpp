#include "history/historyreport.h"

#include "history/percentile.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace vandrel::history {

namespace {

// The last probe's and the last working probe's rows, by id.
constexpr qsizetype IdsPerQuery = 500;

struct Pending
{
    qint64 lastId = -1;
    qint64 lastWorkingId = -1;
    std::vector<qint64> times;
};

void finish(ProxyReport &report, Pending &pending)
{
    report.medianMs = percentile(pending.times, 0.5);
    report.p90Ms = percentile(pending.times, 0.9);
    pending.times.clear();
}

// The details of the rows named in `reports`' ids, read in a few queries.
void readDetails(HistoryDatabase &db, std::vector<ProxyReport> &reports, const std::vector<Pending> &ids)
{
    QHash<qint64, size_t> lastOf;
    QHash<qint64, size_t> workingOf;
    QList<qint64> wanted;
    for (size_t i = 0; i < ids.size(); ++i) {
        lastOf.insert(ids[i].lastId, i);
        wanted += ids[i].lastId;
        if (ids[i].lastWorkingId >= 0) {
            workingOf.insert(ids[i].lastWorkingId, i);
            if (ids[i].lastWorkingId != ids[i].lastId)
                wanted += ids[i].lastWorkingId;
        }
    }
    for (qsizetype done = 0; done < wanted.size(); done += IdsPerQuery) {
        QStringList numbers;
        for (const qint64 id : wanted.mid(done, IdsPerQuery))
            numbers += QString::number(id);
        QSqlQuery query(db.connection());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT id, kind, level, exit_address, address, country, asn, org FROM probes "
                                       "WHERE id IN (%1)")
                            .arg(numbers.join(QLatin1Char(',')))))
            db.fail(QStringLiteral("read"), query.lastError());
        while (query.next()) {
            const qint64 id = query.value(0).toLongLong();
            if (const auto last = lastOf.constFind(id); last != lastOf.cend()) {
                ProxyReport &report = reports[*last];
                report.lastKind = query.value(1).toString();
                report.lastLevel = query.value(2).toString();
            }
            if (const auto working = workingOf.constFind(id); working != workingOf.cend()) {
                ProxyReport &report = reports[*working];
                const QString exit = query.value(3).toString();
                report.lastExit = exit.isEmpty() ? query.value(4).toString() : exit;
                report.lastCountry = query.value(5).toString();
                if (!query.value(6).isNull())
                    report.lastAsn = query.value(6).toLongLong();
                report.lastOrg = query.value(7).toString();
            }
        }
    }
}

} // namespace

std::vector<ProxyReport> readReport(HistoryDatabase &db, std::optional<qint64> since)
{
    // One pass over the proxies' index, in its order: the rows of a proxy
    // come together, oldest first.
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT host, port, checked_at, verdict IS NOT NULL, ms, id FROM probes %1 "
                                 "ORDER BY host, port, checked_at")
                      .arg(since ? QStringLiteral("WHERE checked_at >= ?") : QString()));
    if (since)
        query.addBindValue(*since);
    if (!query.exec())
        db.fail(QStringLiteral("read"), query.lastError());

    std::vector<ProxyReport> reports;
    std::vector<Pending> pending;
    while (query.next()) {
        QByteArray host = query.value(0).toByteArray();
        QString port = query.value(1).toString();
        if (reports.empty() || reports.back().host != host || reports.back().port != port.toLatin1()) {
            if (!reports.empty())
                finish(reports.back(), pending.back());
            ProxyReport report;
            report.host = std::move(host);
            report.port = port.toLatin1();
            reports.push_back(std::move(report));
            pending.emplace_back();
        }
        ProxyReport &report = reports.back();
        Pending &ids = pending.back();
        const qint64 checkedAt = query.value(2).toLongLong();
        const bool worked = query.value(3).toBool();
        const qint64 ms = query.value(4).toLongLong();
        ++report.checks;
        report.lastCheckedAt = checkedAt;
        report.lastWorked = worked;
        report.lastMs = ms;
        ids.lastId = query.value(5).toLongLong();
        if (worked) {
            ++report.working;
            report.lastWorkingAt = checkedAt;
            ids.lastWorkingId = ids.lastId;
            ids.times.push_back(ms);
        }
    }
    if (query.lastError().isValid())
        db.fail(QStringLiteral("read"), query.lastError());
    if (!reports.empty())
        finish(reports.back(), pending.back());
    readDetails(db, reports, pending);
    return reports;
}

} // namespace vandrel::history
