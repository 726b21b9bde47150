/*
 * Runs one query with libpq's own calls on the connection Qt holds, and keeps the complete result
 * until the object is destroyed. The constructor either gets rows or throws, so the accessors have
 * a result to read. They read the row that next() moved to, and before the first next() there is
 * none. Views from text() point into that result and must not outlive the object.
 */
#include "history/postgresrows.h"

#include "history/driverhandle.h"
#include "history/historyerror.h"

#include <libpq-fe.h>

namespace vandrel::history {

namespace {

PGconn *connectionHandle(const QSqlDatabase &db)
{
    // PGconn is libpq's name for its struct pg_conn; Qt's type name is
    // either.
    return static_cast<PGconn *>(driverHandle(db, {"PGconn*", "pg_conn*"}));
}

[[noreturn]] void fail(const QString &display, const QString &reason)
{
    throw HistoryError(QStringLiteral("Can not read the history %1: %2").arg(display, reason.trimmed()));
}

} // namespace

PostgresRows::PostgresRows(QSqlDatabase &db, const QString &display, const QByteArray &statement,
                           const QByteArray *parameter)
    : result_(nullptr, PQclear)
{
    PGconn *conn = connectionHandle(db);
    if (!conn)
        fail(display, QStringLiteral("Qt's PostgreSQL driver gave no connection handle"));
    const char *values[1] = {parameter ? parameter->constData() : nullptr};
    // The null lengths array makes libpq read the parameter as a zero-terminated string. The last
    // 0 asks for values in text form, which number() and truth() rely on.
    result_.reset(PQexecParams(conn, statement.constData(), parameter ? 1 : 0, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(result_.get()) != PGRES_TUPLES_OK) {
        // With no result object at all, PQresultStatus reports a fatal error, and only the
        // connection can give the reason.
        const char *reason = result_ ? PQresultErrorMessage(result_.get()) : PQerrorMessage(conn);
        fail(display, QString::fromUtf8(reason && *reason ? reason : PQerrorMessage(conn)));
    }
    rows_ = PQntuples(result_.get());
}

PostgresRows::~PostgresRows() = default;

bool PostgresRows::isNull(int column) const
{
    return PQgetisnull(result_.get(), row_, column) != 0;
}

QByteArrayView PostgresRows::text(int column) const
{
    return QByteArrayView(PQgetvalue(result_.get(), row_, column), PQgetlength(result_.get(), row_, column));
}

qint64 PostgresRows::number(int column) const
{
    // Expects an integer's text: "-42" gives 4, then 42, then -42. NULL has empty text and gives
    // 0, so only isNull() tells the two apart.
    const QByteArrayView digits = text(column);
    qint64 value = 0;
    bool negative = false;
    for (const char c : digits) {
        if (c == '-')
            negative = true;
        else
            value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

QByteArray PostgresRows::bytes(int column) const
{
    // libpq reads both of the server's forms (hex, escape).
    size_t length = 0;
    unsigned char *raw =
        PQunescapeBytea(reinterpret_cast<const unsigned char *>(PQgetvalue(result_.get(), row_, column)), &length);
    if (!raw)
        return {};
    QByteArray out(reinterpret_cast<const char *>(raw), qsizetype(length));
    // The buffer belongs to libpq and goes back through its own free function, after the copy is
    // made.
    PQfreemem(raw);
    return out;
}

} // namespace vandrel::history
