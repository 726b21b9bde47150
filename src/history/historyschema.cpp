#include "history/historyschema.h"

#include "history/historyerror.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace vandrel::history {

namespace {

const QString VersionTable = QStringLiteral("vandrel_schema");

// The statements that take a schema of version `version - 1` to `version`.
QStringList upgradeTo(int version, HistoryTarget::Engine engine)
{
    const bool sqlite = engine == HistoryTarget::Sqlite;
    switch (version) {
    case 1:
        return {
            QStringLiteral("CREATE TABLE probes ("
                           "id %1, "
                           "checked_at BIGINT NOT NULL, "
                           "host %2 NOT NULL, "
                           "port TEXT NOT NULL, "
                           "kind TEXT, "
                           "address TEXT, "
                           "exit_address TEXT, "
                           "verdict TEXT, "
                           "level TEXT, "
                           "ms BIGINT NOT NULL, "
                           "status INTEGER, "
                           "failure TEXT, "
                           "blame TEXT, "
                           "judge TEXT, "
                           "country TEXT, "
                           "asn BIGINT, "
                           "org TEXT)")
                .arg(sqlite ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("BIGSERIAL PRIMARY KEY"),
                     sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA")),
            // Every question is per proxy and over a time window: the report
            // reads this index alone, in its order (an SQLite index holds
            // the row id anyway).
            sqlite ? QStringLiteral("CREATE INDEX probes_proxy ON probes (host, port, checked_at, verdict, ms)")
                   : QStringLiteral("CREATE INDEX probes_proxy ON probes (host, port, checked_at) "
                                    "INCLUDE (verdict, ms, id)"),
            // --since and --keep.
            QStringLiteral("CREATE INDEX probes_time ON probes (checked_at)"),
        };
    case 2:
        // Every probe recorded paid for this index, and --keep's clean-up
        // was its only reader (the report reads probes_proxy, checked_at
        // included, for --since too): the clean-up reads the table once a
        // run instead (about 50 ms a million probes in SQLite).
        return {QStringLiteral("DROP INDEX probes_time")};
    default:
        return {};
    }
}

class SchemaStep
{
public:
    SchemaStep(QSqlDatabase &db, const QString &display)
        : db_(db)
        , display_(display)
    {
    }

    QSqlQuery exec(const QString &statement)
    {
        QSqlQuery query(db_);
        if (!query.exec(statement))
            fail(query.lastError());
        return query;
    }

    [[noreturn]] void fail(const QSqlError &error)
    {
        if (inTransaction_)
            QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
        throw HistoryError(QStringLiteral("Can not prepare the history %1: %2").arg(display_, error.text().trimmed()));
    }

    int version()
    {
        if (!db_.tables().contains(VersionTable))
            return 0;
        QSqlQuery query = exec(QStringLiteral("SELECT MAX(version) FROM ") + VersionTable);
        return query.next() ? query.value(0).toInt() : 0;
    }

    bool inTransaction_ = false;

private:
    QSqlDatabase &db_;
    const QString &display_;
};

} // namespace

void prepareSchema(QSqlDatabase &db, HistoryTarget::Engine engine, const QString &display)
{
    SchemaStep step(db, display);
    // A current schema is only read: a database another program holds
    // locked for writing can still be opened.
    int version = step.version();
    if (version == SchemaVersion)
        return;
    if (engine == HistoryTarget::Sqlite) {
        step.exec(QStringLiteral("BEGIN IMMEDIATE"));
        step.inTransaction_ = true;
    } else {
        step.exec(QStringLiteral("BEGIN"));
        step.inTransaction_ = true;
        // Held to the end of the transaction: the second of two programs
        // that open a new database at once finds the first one's tables.
        step.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7668416463)"));
    }
    step.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version INTEGER NOT NULL)").arg(VersionTable));
    version = step.version();
    if (version > SchemaVersion) {
        step.exec(QStringLiteral("ROLLBACK"));
        throw HistoryError(QStringLiteral("The history %1 was written by a later version of Vandrel (schema %2; "
                                          "this one knows up to %3)")
                               .arg(display)
                               .arg(version)
                               .arg(SchemaVersion));
    }
    for (int next = version + 1; next <= SchemaVersion; ++next) {
        for (const QString &statement : upgradeTo(next, engine))
            step.exec(statement);
    }
    step.exec(QStringLiteral("DELETE FROM ") + VersionTable);
    step.exec(QStringLiteral("INSERT INTO %1 (version) VALUES (%2)").arg(VersionTable).arg(SchemaVersion));
    step.exec(QStringLiteral("COMMIT"));
}

} // namespace vandrel::history
