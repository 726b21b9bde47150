/*
 * Builds the report in two queries. The first adds up the probes of each proxy and notes the ids
 * of its last and last working probe; the second fetches those rows for the details no sum can
 * give, such as level and exit. Reports and ids share their index, which is how the second pass
 * finds the report a row belongs to. The reading code is templated over the row source, Qt's
 * driver for SQLite or PostgresRows, so both engines go through the same steps.
 */
#include "history/historyreport.h"

#include "history/percentile.h"
#include "history/postgresrows.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace vandrel::history {

namespace {

// Kept beside the ProxyReport of the same index; -1 means no such probe.
struct LastIds
{
    qint64 last = -1;
    qint64 lastWorking = -1;
};

int code(QChar c)
{
    return c.unicode();
}
// By way of unsigned char, so that a byte above 0x7f does not turn negative where char is signed.
// The two overloads let parseTimes() read a QString and a QByteArrayView alike.
int code(char c)
{
    return static_cast<unsigned char>(c);
}

// The working probes' times of a proxy as the database lists them,
// "120,85,301", into `values`.
template <typename Text>
void parseTimes(const Text &list, std::vector<qint64> &values)
{
    values.clear();
    qint64 value = 0;
    bool digits = false;
    for (const auto c : list) {
        const int digit = code(c) - '0';
        if (digit >= 0 && digit <= 9) {
            // For "85": 0 * 10 + 8 = 8, then 8 * 10 + 5 = 85.
            value = value * 10 + digit;
            digits = true;
        } else if (digits) {
            // Only a separator that follows digits ends a number, so an empty text, as for a proxy
            // that never worked, gives no values.
            values.push_back(value);
            value = 0;
            digits = false;
        }
    }
    // No comma follows the last number.
    if (digits)
        values.push_back(value);
}

// A query's rows through Qt's driver (SQLite), read as PostgresRows are.
class QtRows
{
public:
    QtRows(HistoryDatabase &db, const QString &statement, std::optional<qint64> parameter)
        : db_(db)
        , query_(db.connection())
    {
        // Set before the query runs: the rows are read once, in order, and need not be kept for
        // going back.
        query_.setForwardOnly(true);
        if (!query_.prepare(statement))
            db.fail(QStringLiteral("read"), query_.lastError());
        // The statement has a placeholder only when there is a parameter; the two must agree.
        if (parameter)
            query_.addBindValue(*parameter);
        if (!query_.exec())
            db.fail(QStringLiteral("read"), query_.lastError());
    }

    bool next()
    {
        if (query_.next())
            return true;
        // next() returns false at the end and on an error alike; without this check a read that
        // broke off would pass for a shorter report.
        if (query_.lastError().isValid())
            db_.fail(QStringLiteral("read"), query_.lastError());
        return false;
    }
    bool isNull(int column) const { return query_.value(column).isNull(); }
    qint64 number(int column) const { return query_.value(column).toLongLong(); }
    bool truth(int column) const { return query_.value(column).toBool(); }
    QString string(int column) const { return query_.value(column).toString(); }
    QByteArray bytes(int column) const { return query_.value(column).toByteArray(); }
    QString times(int column) const { return query_.value(column).toString(); }

private:
    HistoryDatabase &db_;
    QSqlQuery query_;
};

class PostgresReportRows : public PostgresRows
{
public:
    using PostgresRows::PostgresRows;
    // Hands parseTimes() the bytes directly, with no QString made of a list that grows with the
    // proxy's probes.
    QByteArrayView times(int column) const { return text(column); }
};

// One row a proxy, in the order of host and port, added up by the
// database in one pass over the proxies' index: the counts, the last
// times, the working probes' times as one list (their median and 90th
// percentile are worked out here: SQLite has none), the last probe's and
// the last working probe's ids.
QString totalsStatement(HistoryTarget::Engine engine, bool windowed)
{
    // Both engines must give the same columns in the same order, since readTotals() reads them by
    // number. COUNT(verdict) skips NULLs and so counts the working probes. The last probe is the
    // one with the highest id, the last one stored, while the last times are the highest
    // checked_at.
    const bool sqlite = engine == HistoryTarget::Sqlite;
    const QString times = sqlite ? QStringLiteral("group_concat(ms) FILTER (WHERE verdict IS NOT NULL)")
                                 : QStringLiteral("string_agg(ms::text, ',') FILTER (WHERE verdict IS NOT NULL)");
    const QString window = !windowed ? QString()
        : sqlite                     ? QStringLiteral("WHERE checked_at >= ?")
                                     : QStringLiteral("WHERE checked_at >= $1::BIGINT");
    return QStringLiteral("SELECT host, port, COUNT(*), COUNT(verdict), MAX(checked_at) FILTER (WHERE verdict IS NOT "
                          "NULL), MAX(checked_at), %1, MAX(id), MAX(id) FILTER (WHERE verdict IS NOT NULL) "
                          "FROM probes %2 GROUP BY host, port ORDER BY host, port")
        .arg(times, window);
}

template <typename Rows>
void readTotals(Rows &rows, std::vector<ProxyReport> &reports, std::vector<LastIds> &ids)
{
    std::vector<qint64> times;
    while (rows.next()) {
        ProxyReport report;
        report.host = rows.bytes(0);
        // PostgreSQL's rows hold the port's Latin-1 bytes as UTF-8; this turns them back into the
        // bytes as written.
        report.port = rows.string(1).toLatin1();
        report.checks = rows.number(2);
        report.working = rows.number(3);
        // The filtered MAX is NULL for a proxy without a working probe, and lastWorkingAt then
        // stays unset instead of becoming 0.
        if (!rows.isNull(4))
            report.lastWorkingAt = rows.number(4);
        report.lastCheckedAt = rows.number(5);
        parseTimes(rows.times(6), times);
        // percentile() reorders `times`, which does no harm to the second call: it needs the same
        // values, not their order.
        report.medianMs = percentile(times, 0.5);
        report.p90Ms = percentile(times, 0.9);
        LastIds last;
        last.last = rows.number(7);
        last.lastWorking = rows.isNull(8) ? -1 : rows.number(8);
        // Both vectors grow together, so that index i means the same proxy in each.
        reports.push_back(std::move(report));
        ids.push_back(last);
    }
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
    // Ids 7 and 12 become json_each('[7,12]') for SQLite and '{7,12}'::BIGINT[] for PostgreSQL. As
    // one value the list does not run into a limit on the number of parameters.
    const QString wanted = engine == HistoryTarget::Sqlite
        ? QStringLiteral("id IN (SELECT value FROM json_each('[%1]'))").arg(list)
        : QStringLiteral("id = ANY('{%1}'::BIGINT[])").arg(list);
    return QStringLiteral("SELECT id, kind, level, verdict IS NOT NULL, ms, exit_address, address, country, asn, org "
                          "FROM probes WHERE ")
        + wanted;
}

template <typename Rows>
void readDetailRows(Rows &rows, std::vector<ProxyReport> &reports, const QHash<qint64, size_t> &lastOf,
                    const QHash<qint64, size_t> &workingOf)
{
    // The statement asks for no order, so each row is matched by its id. A report whose row does
    // not come keeps its defaults.
    while (rows.next()) {
        const qint64 id = rows.number(0);
        if (const auto last = lastOf.constFind(id); last != lastOf.cend()) {
            ProxyReport &report = reports[*last];
            report.lastKind = rows.string(1);
            report.lastLevel = rows.string(2);
            report.lastWorked = rows.truth(3);
            report.lastMs = rows.number(4);
        }
        // Not an else: when the last probe worked, one row fills both halves of the report.
        if (const auto working = workingOf.constFind(id); working != workingOf.cend()) {
            ProxyReport &report = reports[*working];
            const QString exit = rows.string(5);
            report.lastExit = exit.isEmpty() ? rows.string(6) : exit;
            report.lastCountry = rows.string(7);
            if (!rows.isNull(8))
                report.lastAsn = rows.number(8);
            report.lastOrg = rows.string(9);
        }
    }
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
            // With last 9 and lastWorking 9, both maps point to the report but the id is asked for
            // once; with 9 and 4, both ids are.
            if (ids[i].lastWorking != ids[i].last)
                wanted += ids[i].lastWorking;
        }
    }
    if (wanted.isEmpty())
        return;
    const QString statement = detailsStatement(db.engine(), wanted);
    if (db.engine() == HistoryTarget::Sqlite) {
        QtRows rows(db, statement, std::nullopt);
        readDetailRows(rows, reports, lastOf, workingOf);
    } else {
        PostgresReportRows rows(db.connection(), db.display(), statement.toUtf8());
        readDetailRows(rows, reports, lastOf, workingOf);
    }
}

} // namespace

std::vector<ProxyReport> readReport(HistoryDatabase &db, std::optional<qint64> since)
{
    std::vector<ProxyReport> reports;
    std::vector<LastIds> ids;
    const QString statement = totalsStatement(db.engine(), since.has_value());
    if (db.engine() == HistoryTarget::Sqlite) {
        // `rows` ends with its block, so the first query is gone before readDetails() runs the
        // next on the same connection.
        QtRows rows(db, statement, since);
        readTotals(rows, reports, ids);
    } else {
        // Declared before `rows`, which gets a pointer to it, and so outlives it. A null pointer,
        // not an empty value, says that the statement has no parameter.
        const QByteArray window = since ? QByteArray::number(*since) : QByteArray();
        PostgresReportRows rows(db.connection(), db.display(), statement.toUtf8(), since ? &window : nullptr);
        readTotals(rows, reports, ids);
    }
    readDetails(db, reports, ids);
    return reports;
}

} // namespace vandrel::history
