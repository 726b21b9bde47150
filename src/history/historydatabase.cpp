#include "history/historydatabase.h"

#include "history/historyerror.h"
#include "history/historyschema.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace vandrel::history {

namespace {

QString connectionName()
{
    static QAtomicInteger<int> counter;
    return QStringLiteral("vandrel-history-%1").arg(counter.fetchAndAddRelaxed(1));
}

constexpr int CheckpointPages = 10'000;

int busyTimeoutMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(HistoryDatabase::BusyTimeoutVariable, &ok);
    return ok && ms >= 0 ? ms : 30'000;
}

} // namespace

HistoryDatabase::HistoryDatabase(const HistoryTarget &target)
    : target_(target)
    , connectionName_(connectionName())
{
    if (target_.engine == HistoryTarget::Sqlite)
        openSqlite();
    else
        openPostgres();
    try {
        if (target_.engine == HistoryTarget::Postgres)
            copy_ = std::make_unique<PostgresCopy>(db_);
        // Before the schema of a new file: its tables are then made in
        // the log's mode, where a commit waits for no disk.
        if (target_.engine == HistoryTarget::Sqlite)
            useWriteAheadLog();
        prepareSchema(db_, target_.engine, target_.display);
        if (target_.engine == HistoryTarget::Sqlite)
            insert_ = std::make_unique<SqliteInsert>(db_);
    } catch (...) {
        copy_.reset();
        insert_.reset();
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
        throw;
    }
}

HistoryDatabase::~HistoryDatabase()
{
    // A batch not settled is not stored. The statements go before the
    // connection they were prepared on.
    copy_.reset();
    insert_.reset();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

void HistoryDatabase::fail(const QString &what, const QSqlError &error) const
{
    throw HistoryError(
        QStringLiteral("Can not %1 the history %2: %3").arg(what, target_.display, error.text().trimmed()));
}

void HistoryDatabase::openSqlite()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        throw HistoryError(
            QStringLiteral("Can not open the history %1: Qt's SQLite driver is not installed").arg(target_.display));
    // The history holds the entries as written, passwords included: a new
    // file is its owner's alone. SQLite gives its -wal and -shm files the
    // same permissions.
    // Another program (a second shard) may make it at the same moment: the
    // file it made is as good.
    if (!QFileInfo::exists(target_.file)) {
        QFile file(target_.file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && !QFileInfo::exists(target_.file))
            throw HistoryError(
                QStringLiteral("Can not create the history %1: %2").arg(target_.display, file.errorString()));
    }
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db_.setDatabaseName(target_.file);
    db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs()));
    if (!db_.open())
        fail(QStringLiteral("open"), db_.lastError());
    QSqlQuery query(db_);
    // A commit reaches the log, not yet the file, which is as safe in the
    // write-ahead log's mode (see useWriteAheadLog).
    if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        fail(QStringLiteral("open"), query.lastError());
    // The log is copied into the file (a checkpoint: two syncs, and the
    // pages copied) when it has grown by this many pages (~40 MiB), not
    // at SQLite's 1000: a run of 100,000 probes does it once, when the
    // connection closes, in place of eight times on the run's thread,
    // where the pages written again by every batch were copied each time.
    if (!query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(CheckpointPages)))
        fail(QStringLiteral("open"), query.lastError());
}

// Readers go on while a run writes. The mode is kept in the file, so it is
// set once, by whoever finds it unset. The switch takes the file for itself
// without waiting for other programs (SQLite's busy timeout does not apply):
// a switch that meets another program at work (a second shard making the
// same new file) is left to the next program that opens the file; this one
// works in the file's present mode all the same.
void HistoryDatabase::useWriteAheadLog()
{
    QSqlQuery query(db_);
    if (query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next()
        && query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        return;
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

void HistoryDatabase::openPostgres()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        throw HistoryError(QStringLiteral("Can not open the history %1: Qt's PostgreSQL driver is not installed")
                               .arg(target_.display));
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
    db_.setHostName(target_.host);
    if (target_.port >= 0)
        db_.setPort(target_.port);
    db_.setDatabaseName(target_.database);
    db_.setUserName(target_.user);
    db_.setPassword(target_.password);
    db_.setConnectOptions(target_.options);
    if (!db_.open())
        fail(QStringLiteral("open"), db_.lastError());
    QSqlQuery query(db_);
    // The notices of CREATE ... IF NOT EXISTS are no news.
    if (!query.exec(QStringLiteral("SET client_min_messages TO warning")))
        fail(QStringLiteral("open"), query.lastError());
}

void HistoryDatabase::record(const std::vector<ProbeRecord> &probes)
{
    send(probes);
    settle();
}

void HistoryDatabase::settle()
{
    if (!copy_)
        return;
    if (const QString error = copy_->settle(); !error.isEmpty())
        throw HistoryError(QStringLiteral("Can not write the history %1: %2").arg(target_.display, error));
}

// On the connection's own handle: Qt's drivers take a value at a time, at
// a cost that showed in the run's time.
void HistoryDatabase::send(const std::vector<ProbeRecord> &probes)
{
    if (copy_) {
        if (const QString error = copy_->send(probes); !error.isEmpty())
            throw HistoryError(QStringLiteral("Can not write the history %1: %2").arg(target_.display, error));
        return;
    }
    if (probes.empty())
        return;
    if (!db_.transaction())
        fail(QStringLiteral("write"), db_.lastError());
    try {
        if (const QString error = insert_->insert(probes); !error.isEmpty())
            throw HistoryError(QStringLiteral("Can not write the history %1: %2").arg(target_.display, error));
    } catch (...) {
        db_.rollback();
        throw;
    }
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        db_.rollback();
        fail(QStringLiteral("write"), error);
    }
}

qint64 HistoryDatabase::removeBefore(qint64 checkedAt)
{
    settle();
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("DELETE FROM probes WHERE checked_at < ?"));
    query.addBindValue(checkedAt);
    if (!query.exec())
        fail(QStringLiteral("clean up"), query.lastError());
    return query.numRowsAffected();
}

} // namespace vandrel::history
