#include "history/historyreport.h"

#include "history/percentile.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace vandrel::history {

namespace {

struct LastIds
{
    qint64 last = -1;
    qint64 lastWorking = -1;
};

// The working probes' times of a proxy as the database lists them,
// "120,85,301", into `values`.
void parseTimes(QStringView list, std::vector<qint64> &values)
{
    values.clear();
    qint64 value = 0;
    bool digits = false;
    for (const QChar c : list) {
        if (c.isDigit()) {
            value = value * 10 + c.digitValue();
            digits = true;
        } else if (digits) {
            values.push_back(value);
            value = 0;
            digits = false;
        }
    }
    if (digits)
        values.push_back(value);
}

// One row a proxy, in the order of host and port, added up by the
// database in one pass over the proxies' index: the counts, the last
// times, the working probes' times as one list (their median and 90th
// percentile are worked out here: SQLite has none), the last probe's and
// the last working probe's ids.
QString totalsStatement(HistoryTarget::Engine engine, bool windowed)
{
    const QString times = engine == HistoryTarget::Sqlite
        ? QStringLiteral("group_concat(ms) FILTER (WHERE verdict IS NOT NULL)")
        : QStringLiteral("string_agg(ms::text, ',') FILTER (WHERE verdict IS NOT NULL)");
    return QStringLiteral("SELECT host, port, COUNT(*), COUNT(verdict), MAX(checked_at) FILTER (WHERE verdict IS NOT "
                          "NULL), MAX(checked_at), %1, MAX(id), MAX(id) FILTER (WHERE verdict IS NOT NULL) "
                          "FROM probes %2 GROUP BY host, port ORDER BY host, port")
        .arg(times, windowed ? QStringLiteral("WHERE checked_at >= ?") : QString());
}

// The rows of the ids, in one query: a list the database takes as one
// value (digits and commas only).
QString detailsStatement(HistoryTarget::Engine engine, const QList<qint64> &ids)
{
    QString list;
    list.reserve(ids.size() * 8);
    for (const qint64 id : ids) {
        if (!list.isEmpty())
            list += QLatin1Char(',');
        list += QString::number(id);
    }
    const QString wanted = engine == HistoryTarget::Sqlite
        ? QStringLiteral("id IN (SELECT value FROM json_each('[%1]'))").arg(list)
        : QStringLiteral("id = ANY('{%1}'::BIGINT[])").arg(list);
    return QStringLiteral("SELECT id, kind, level, verdict IS NOT NULL, ms, exit_address, address, country, asn, org "
                          "FROM probes WHERE ")
        + wanted;
}

// The last probe's and the last working probe's details.
void readDetails(HistoryDatabase &db, std::vector<ProxyReport> &reports, const std::vector<LastIds> &ids)
{
    QHash<qint64, size_t> lastOf;
    QHash<qint64, size_t> workingOf;
    lastOf.reserve(qsizetype(ids.size()));
    workingOf.reserve(qsizetype(ids.size()));
    QList<qint64> wanted;
    wanted.reserve(qsizetype(ids.size()) * 2);
    for (size_t i = 0; i < ids.size(); ++i) {
        lastOf.insert(ids[i].last, i);
        wanted += ids[i].last;
        if (ids[i].lastWorking >= 0) {
            workingOf.insert(ids[i].lastWorking, i);
            if (ids[i].lastWorking != ids[i].last)
                wanted += ids[i].lastWorking;
        }
    }
    if (wanted.isEmpty())
        return;
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    if (!query.exec(detailsStatement(db.engine(), wanted)))
        db.fail(QStringLiteral("read"), query.lastError());
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        if (const auto last = lastOf.constFind(id); last != lastOf.cend()) {
            ProxyReport &report = reports[*last];
            report.lastKind = query.value(1).toString();
            report.lastLevel = query.value(2).toString();
            report.lastWorked = query.value(3).toBool();
            report.lastMs = query.value(4).toLongLong();
        }
        if (const auto working = workingOf.constFind(id); working != workingOf.cend()) {
            ProxyReport &report = reports[*working];
            const QString exit = query.value(5).toString();
            report.lastExit = exit.isEmpty() ? query.value(6).toString() : exit;
            report.lastCountry = query.value(7).toString();
            if (!query.value(8).isNull())
                report.lastAsn = query.value(8).toLongLong();
            report.lastOrg = query.value(9).toString();
        }
    }
    if (query.lastError().isValid())
        db.fail(QStringLiteral("read"), query.lastError());
}

} // namespace

std::vector<ProxyReport> readReport(HistoryDatabase &db, std::optional<qint64> since)
{
    QSqlQuery totals(db.connection());
    totals.setForwardOnly(true);
    if (!totals.prepare(totalsStatement(db.engine(), since.has_value())))
        db.fail(QStringLiteral("read"), totals.lastError());
    if (since)
        totals.addBindValue(*since);
    if (!totals.exec())
        db.fail(QStringLiteral("read"), totals.lastError());
    std::vector<ProxyReport> reports;
    std::vector<LastIds> ids;
    std::vector<qint64> times;
    while (totals.next()) {
        ProxyReport report;
        report.host = totals.value(0).toByteArray();
        report.port = totals.value(1).toString().toLatin1();
        report.checks = totals.value(2).toLongLong();
        report.working = totals.value(3).toLongLong();
        if (!totals.value(4).isNull())
            report.lastWorkingAt = totals.value(4).toLongLong();
        report.lastCheckedAt = totals.value(5).toLongLong();
        parseTimes(totals.value(6).toString(), times);
        report.medianMs = percentile(times, 0.5);
        report.p90Ms = percentile(times, 0.9);
        LastIds last;
        last.last = totals.value(7).toLongLong();
        last.lastWorking = totals.value(8).isNull() ? -1 : totals.value(8).toLongLong();
        reports.push_back(std::move(report));
        ids.push_back(last);
    }
    if (totals.lastError().isValid())
        db.fail(QStringLiteral("read"), totals.lastError());
    readDetails(db, reports, ids);
    return reports;
}

} // namespace vandrel::history
