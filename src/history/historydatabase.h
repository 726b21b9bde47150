#pragma once

#include "history/historytarget.h"
#include "history/postgrescopy.h"
#include "history/proberecord.h"
#include "history/sqliteinsert.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace vandrel::history {

// An open history: one connection of its own, the schema current. Every
// call throws HistoryError with the database's reason.
class HistoryDatabase
{
public:
    // Tests shorten how long a write waits for a locked SQLite file with
    // this variable (milliseconds; 30 seconds unless set).
    static constexpr char BusyTimeoutVariable[] = "VANDREL_HISTORY_BUSY_TIMEOUT_MS";

    // Opens (for SQLite: creates, readable and writable by its owner alone)
    // the database and creates or upgrades its schema.
    explicit HistoryDatabase(const HistoryTarget &target);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    // Stores the probes in one transaction: all of them or none.
    void record(const std::vector<ProbeRecord> &probes);
    // The same without waiting for the end where the database can work on
    // its own (PostgreSQL: the server stores the rows while the caller goes
    // on); the next send() or settle() waits for it, and throws when that
    // batch failed. SQLite stores them before it returns.
    void send(const std::vector<ProbeRecord> &probes);
    void settle();
    // Whether a batch sent waits to be settled.
    bool unsettled() const { return copy_ && copy_->pending(); }
    // Removes the probes checked before `checkedAt` (ms since 1970); how
    // many went.
    qint64 removeBefore(qint64 checkedAt);

    QSqlDatabase &connection() { return db_; }
    HistoryTarget::Engine engine() const { return target_.engine; }
    const QString &display() const { return target_.display; }

    // A query that failed: the exception for it.
    [[noreturn]] void fail(const QString &what, const QSqlError &error) const;

private:
    void openSqlite();
    void openPostgres();
    void useWriteAheadLog();

    HistoryTarget target_;
    QString connectionName_;
    QSqlDatabase db_;
    std::unique_ptr<PostgresCopy> copy_;   // PostgreSQL's batches
    std::unique_ptr<SqliteInsert> insert_; // SQLite's
};

} // namespace vandrel::history
