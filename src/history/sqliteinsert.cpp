#include "history/sqliteinsert.h"

#include "history/driverhandle.h"

#include <QByteArray>

#include <sqlite3.h>

#include <memory>

namespace vandrel::history {

namespace {

const char InsertRow[] = "INSERT INTO probes (checked_at, host, port, kind, address, exit_address, verdict, level, ms, "
                         "status, failure, blame, judge, country, asn, org) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

sqlite3 *connectionHandle(const QSqlDatabase &db)
{
    return static_cast<sqlite3 *>(driverHandle(db, {"sqlite3*"}));
}

struct Finalize
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

// Binds one row's values; SQLITE_OK or the first failure. A statement
// keeps its bindings from one row to the next: a text the row before had
// in the same place (the test page, the failure, whose fault, the NULLs)
// is left bound, and the UTF-8 of the others is kept here while SQLite
// reads it, not copied.
class RowBinder
{
public:
    explicit RowBinder(sqlite3_stmt *statement)
        : statement_(statement)
    {
    }

    int bind(const ProbeRecord &p)
    {
        next_ = 0;
        result_ = SQLITE_OK;
        integer(p.checkedAt);
        // An empty host is a blob of no bytes, not NULL.
        take(sqlite3_bind_blob(statement_, ++next_, p.host.isNull() ? "" : p.host.constData(), int(p.host.size()),
                               SQLITE_STATIC));
        latin1(p.port);
        text(p.kind);
        text(p.address);
        text(p.exitAddress);
        text(p.verdict);
        text(p.level);
        integer(p.ms);
        if (p.status > 0)
            integer(p.status);
        else
            null();
        text(p.failure);
        text(p.blame);
        text(p.judge);
        text(p.country);
        if (p.asn)
            integer(*p.asn);
        else
            null();
        text(p.org);
        return result_;
    }

private:
    static constexpr int Columns = 16;

    void take(int result)
    {
        if (result_ == SQLITE_OK)
            result_ = result;
    }
    void integer(qint64 value) { take(sqlite3_bind_int64(statement_, ++next_, value)); }
    void null() { take(sqlite3_bind_null(statement_, ++next_)); }
    // Empty texts are NULL, as in ProbeRecord.
    void text(const QString &value)
    {
        const int column = ++next_;
        Bound &bound = bound_[column - 1];
        if (bound.set && bound.text == value)
            return;
        bound.set = false;
        bound.text = value;
        if (value.isEmpty()) {
            bound.utf8.clear();
            take(sqlite3_bind_null(statement_, column));
        } else {
            bound.utf8 = value.toUtf8();
            take(sqlite3_bind_text(statement_, column, bound.utf8.constData(), int(bound.utf8.size()), SQLITE_STATIC));
        }
        bound.set = result_ == SQLITE_OK;
    }
    void latin1(const QByteArray &value)
    {
        const int column = ++next_;
        Bound &bound = bound_[column - 1];
        bound.set = false;
        bound.utf8 = QString::fromLatin1(value).toUtf8();
        take(sqlite3_bind_text(statement_, column, bound.utf8.constData(), int(bound.utf8.size()), SQLITE_STATIC));
    }

    struct Bound
    {
        bool set = false;
        QString text;
        QByteArray utf8;
    };

    sqlite3_stmt *statement_;
    Bound bound_[Columns];
    int next_ = 0;
    int result_ = SQLITE_OK;
};

} // namespace

QString insertProbes(QSqlDatabase &db, const std::vector<ProbeRecord> &probes)
{
    sqlite3 *conn = connectionHandle(db);
    if (!conn)
        return QStringLiteral("Qt's SQLite driver gave no connection handle");
    const auto error = [conn] { return QString::fromUtf8(sqlite3_errmsg(conn)); };
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(conn, InsertRow, -1, &prepared, nullptr) != SQLITE_OK)
        return error();
    // The binder's texts outlive the statement that reads them.
    RowBinder binder(prepared);
    const std::unique_ptr<sqlite3_stmt, Finalize> statement(prepared);
    for (const ProbeRecord &p : probes) {
        if (binder.bind(p) != SQLITE_OK || sqlite3_step(prepared) != SQLITE_DONE)
            return error();
        sqlite3_reset(prepared);
    }
    return {};
}

} // namespace vandrel::history
