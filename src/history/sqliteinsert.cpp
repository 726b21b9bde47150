#include "history/sqliteinsert.h"

#include "history/driverhandle.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace vandrel::history {

namespace {

constexpr int Columns = 16;

QByteArray insertStatement(int rows)
{
    QByteArray statement = "INSERT INTO probes (checked_at, host, port, kind, address, exit_address, verdict, level, "
                           "ms, status, failure, blame, judge, country, asn, org) VALUES ";
    for (int row = 0; row < rows; ++row) {
        statement += row == 0 ? "(" : ", (";
        for (int column = 0; column < Columns; ++column)
            statement += column == 0 ? "?" : ", ?";
        statement += ')';
    }
    return statement;
}

} // namespace

// A prepared INSERT of a number of rows and the values bound to it. A
// statement keeps its bindings from one execution to the next: a value the
// row in the same place had last time (the test page, the failure, whose
// fault, the NULLs) is left bound, and the texts bound are held here
// (shared with the probes, not copied) while SQLite may read them. The
// host is bound anew for every row, from the probe itself.
class SqliteInsert::Statement
{
public:
    Statement(sqlite3_stmt *statement, int rows)
        : statement_(statement)
        , rows_(rows)
        , bound_(size_t(rows) * Columns)
    {
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    int rows() const { return rows_; }

    // Inserts rows() probes from `first`: SQLITE_OK or the first failure.
    int insert(const ProbeRecord *first)
    {
        result_ = SQLITE_OK;
        next_ = 0;
        for (int row = 0; row < rows_; ++row)
            bind(first[row]);
        if (result_ != SQLITE_OK)
            return result_;
        const int stepped = sqlite3_step(statement_);
        sqlite3_reset(statement_);
        return stepped == SQLITE_DONE ? SQLITE_OK : stepped;
    }

private:
    void bind(const ProbeRecord &p)
    {
        number(p.checkedAt);
        // An empty host is a blob of no bytes, not NULL.
        take(sqlite3_bind_blob(statement_, ++next_, p.host.isNull() ? "" : p.host.constData(), int(p.host.size()),
                               SQLITE_STATIC));
        latin1(p.port);
        text(p.kind);
        text(p.address);
        text(p.exitAddress);
        text(p.verdict);
        text(p.level);
        number(p.ms);
        number(p.status > 0 ? std::optional<qint64>(p.status) : std::nullopt);
        text(p.failure);
        text(p.blame);
        text(p.judge);
        text(p.country);
        number(p.asn);
        text(p.org);
    }

    void take(int result)
    {
        if (result_ == SQLITE_OK)
            result_ = result;
    }
    // A number, or NULL.
    void number(std::optional<qint64> value)
    {
        const int column = ++next_;
        Bound &bound = bound_[size_t(column - 1)];
        if (bound.set && bound.number == value)
            return;
        bound.set = false;
        bound.number = value;
        take(value ? sqlite3_bind_int64(statement_, column, *value) : sqlite3_bind_null(statement_, column));
        bound.set = result_ == SQLITE_OK;
    }
    // Empty texts are NULL, as in ProbeRecord. The text bound is held
    // (shared, not copied) while SQLite may read it.
    void text(const QByteArray &value)
    {
        const int column = ++next_;
        Bound &bound = bound_[size_t(column - 1)];
        if (bound.set && bound.bytes == value)
            return;
        bound.set = false;
        if (value.isEmpty()) {
            bound.bytes.clear();
            take(sqlite3_bind_null(statement_, column));
        } else {
            bound.bytes = value;
            take(
                sqlite3_bind_text(statement_, column, bound.bytes.constData(), int(bound.bytes.size()), SQLITE_STATIC));
        }
        bound.set = result_ == SQLITE_OK;
    }
    // The port's Latin-1 bytes as UTF-8 text: the same bytes where they are
    // ASCII, as they nearly always are.
    void latin1(const QByteArray &value)
    {
        const int column = ++next_;
        Bound &bound = bound_[size_t(column - 1)];
        if (bound.set && bound.latin1 == value)
            return;
        bound.set = false;
        bound.latin1 = value;
        const bool ascii = std::all_of(value.cbegin(), value.cend(), [](char c) { return uchar(c) < 0x80; });
        bound.bytes = ascii ? value : QString::fromLatin1(value).toUtf8();
        take(sqlite3_bind_text(statement_, column, bound.bytes.isNull() ? "" : bound.bytes.constData(),
                               int(bound.bytes.size()), SQLITE_STATIC));
        bound.set = result_ == SQLITE_OK;
    }

    struct Bound
    {
        bool set = false;
        std::optional<qint64> number;
        QByteArray bytes;  // what SQLite reads
        QByteArray latin1; // the port it was made from
    };

    sqlite3_stmt *statement_;
    int rows_;
    std::vector<Bound> bound_;
    int next_ = 0;
    int result_ = SQLITE_OK;
};

SqliteInsert::SqliteInsert(QSqlDatabase &db)
    : db_(db)
{
}

SqliteInsert::~SqliteInsert() = default;

QString SqliteInsert::prepare()
{
    conn_ = static_cast<sqlite3 *>(driverHandle(db_, {"sqlite3*"}));
    if (!conn_)
        return QStringLiteral("Qt's SQLite driver gave no connection handle");
    for (const int rows : {RowsPerStatement, 1}) {
        const QByteArray text = insertStatement(rows);
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v3(conn_, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &prepared, nullptr)
            != SQLITE_OK)
            return QString::fromUtf8(sqlite3_errmsg(conn_));
        (rows == 1 ? one_ : many_) = std::make_unique<Statement>(prepared, rows);
    }
    return {};
}

QString SqliteInsert::insert(const std::vector<ProbeRecord> &probes)
{
    if (!one_) {
        if (const QString error = prepare(); !error.isEmpty()) {
            many_.reset();
            return error;
        }
    }
    size_t done = 0;
    while (done < probes.size()) {
        Statement &statement = probes.size() - done >= size_t(many_->rows()) ? *many_ : *one_;
        if (statement.insert(probes.data() + done) != SQLITE_OK)
            return QString::fromUtf8(sqlite3_errmsg(conn_));
        done += size_t(statement.rows());
    }
    return {};
}

} // namespace vandrel::history
