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
};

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
        if (!query.exec(QStringLiteral("SELECT id, kind, level, exit_address, address, country, asn, org, "
                                       "verdict IS NOT NULL, ms FROM probes WHERE id IN (%1)")
                            .arg(numbers.join(QLatin1Char(',')))))
            db.fail(QStringLiteral("read"), query.lastError());
        while (query.next()) {
            const qint64 id = query.value(0).toLongLong();
            if (const auto last = lastOf.constFind(id); last != lastOf.cend()) {
                ProxyReport &report = reports[*last];
                report.lastKind = query.value(1).toString();
                report.lastLevel = query.value(2).toString();
                report.lastWorked = query.value(8).toBool();
                report.lastMs = query.value(9).toLongLong();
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
    const QString window = since ? QStringLiteral("checked_at >= ?") : QStringLiteral("1 = 1");
    // The counts and the last probes' ids, a row a proxy, added up by the
    // database over the proxies' index.
    QSqlQuery totals(db.connection());
    totals.setForwardOnly(true);
    totals.prepare(QStringLiteral("SELECT host, port, COUNT(*), "
                                  "SUM(CASE WHEN verdict IS NOT NULL THEN 1 ELSE 0 END), "
                                  "MAX(CASE WHEN verdict IS NOT NULL THEN checked_at END), MAX(checked_at), MAX(id), "
                                  "MAX(CASE WHEN verdict IS NOT NULL THEN id END) "
                                  "FROM probes WHERE %1 GROUP BY host, port ORDER BY host, port")
                       .arg(window));
    if (since)
        totals.addBindValue(*since);
    if (!totals.exec())
        db.fail(QStringLiteral("read"), totals.lastError());
    std::vector<ProxyReport> reports;
    std::vector<Pending> pending;
    while (totals.next()) {
        ProxyReport report;
        report.host = totals.value(0).toByteArray();
        report.port = totals.value(1).toString().toLatin1();
        report.checks = totals.value(2).toLongLong();
        report.working = totals.value(3).toLongLong();
        if (!totals.value(4).isNull())
            report.lastWorkingAt = totals.value(4).toLongLong();
        report.lastCheckedAt = totals.value(5).toLongLong();
        Pending ids;
        ids.lastId = totals.value(6).toLongLong();
        ids.lastWorkingId = totals.value(7).isNull() ? -1 : totals.value(7).toLongLong();
        reports.push_back(std::move(report));
        pending.push_back(std::move(ids));
    }
    if (totals.lastError().isValid())
        db.fail(QStringLiteral("read"), totals.lastError());

    // The working probes' times, in the same order of proxies: each proxy's
    // count of them says where its times end.
    QSqlQuery times(db.connection());
    times.setForwardOnly(true);
    times.prepare(
        QStringLiteral("SELECT ms FROM probes WHERE verdict IS NOT NULL AND %1 ORDER BY host, port").arg(window));
    if (since)
        times.addBindValue(*since);
    if (!times.exec())
        db.fail(QStringLiteral("read"), times.lastError());
    std::vector<qint64> values;
    for (size_t i = 0; i < reports.size(); ++i) {
        values.clear();
        for (qint64 n = 0; n < reports[i].working && times.next(); ++n)
            values.push_back(times.value(0).toLongLong());
        reports[i].medianMs = percentile(values, 0.5);
        reports[i].p90Ms = percentile(values, 0.9);
    }
    if (times.lastError().isValid())
        db.fail(QStringLiteral("read"), times.lastError());
    readDetails(db, reports, pending);
    return reports;
}

} // namespace vandrel::history
