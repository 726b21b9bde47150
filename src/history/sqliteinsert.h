#pragma once

#include "history/proberecord.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <vector>

struct sqlite3;

namespace vandrel::history {

// Inserts probes into an SQLite history through the connection's own
// sqlite3 handle, each value bound as SQLite takes it (UTF-8 text, 64-bit
// integers, the host as a blob), where Qt's driver wraps every value in a
// QVariant, finds its position under a name it formats anew, and converts
// each text to UTF-16 and back. The statements are prepared once and kept:
// one that inserts RowsPerStatement rows at a time (SQLite's work for a
// statement, its cursors and its start, is then shared by that many rows)
// and one for a single row, for the rest of a batch.
class SqliteInsert
{
public:
    static constexpr int RowsPerStatement = 50;

    explicit SqliteInsert(QSqlDatabase &db);
    ~SqliteInsert();
    SqliteInsert(const SqliteInsert &) = delete;
    SqliteInsert &operator=(const SqliteInsert &) = delete;

    // Runs in the transaction the caller opened on the connection. Returns
    // an empty text, or SQLite's reason it failed.
    QString insert(const std::vector<ProbeRecord> &probes);

private:
    class Statement;

    QString prepare();

    QSqlDatabase &db_;
    sqlite3 *conn_ = nullptr;
    std::unique_ptr<Statement> many_;
    std::unique_ptr<Statement> one_;
};

} // namespace vandrel::history
