#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSqlDatabase>
#include <QString>

#include <memory>

struct pg_result;

namespace vandrel::history {

// The whole result of one query on a PostgreSQL history, read over the
// connection's own libpq handle: the values as the server sent them in
// text, read in place, where Qt's driver asks libpq for a result of its own
// for every row (forward-only) and wraps every value in a QVariant. For
// the report's large reads. Walked as a forward-only query is: next() to
// the first row and on.
class PostgresRows
{
public:
    // Runs `statement`, with `parameter` as $1 when it is set. Throws
    // HistoryError with the server's reason, naming `display`.
    PostgresRows(QSqlDatabase &db, const QString &display, const QByteArray &statement,
                 const QByteArray *parameter = nullptr);
    ~PostgresRows();
    PostgresRows(const PostgresRows &) = delete;
    PostgresRows &operator=(const PostgresRows &) = delete;

    bool next() { return ++row_ < rows_; }
    bool isNull(int column) const;
    QByteArrayView text(int column) const;
    qint64 number(int column) const;
    bool truth(int column) const { return text(column) == "t"; }
    QString string(int column) const { return QString::fromUtf8(text(column)); }
    // A BYTEA value (its hex form, "\x...").
    QByteArray bytes(int column) const;

private:
    std::unique_ptr<pg_result, void (*)(pg_result *)> result_;
    int rows_ = 0;
    int row_ = -1;
};

} // namespace vandrel::history
