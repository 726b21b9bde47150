#pragma once

#include "postgresprocess.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// New, empty histories for a test's cases, on either engine: SQLite files in
// a folder of its own, and databases of one PostgreSQL server started on
// loopback by start() (where this machine cannot run one, problem() says
// why and the PostgreSQL histories are empty names).
class HistoryDatabases
{
public:
    // `prefix` begins the PostgreSQL databases' names.
    explicit HistoryDatabases(QString prefix);
    ~HistoryDatabases();

    // Starts the PostgreSQL server; false, with problem(), where it cannot.
    bool start();
    // Why PostgreSQL cannot be used here, or empty.
    QString problem() const { return problem_; }

    // A new history of `engine` ("sqlite" or "postgresql"): a file name or a
    // URL; empty when PostgreSQL cannot be used.
    QString fresh(const QString &engine);

private:
    QString prefix_;
    QTemporaryDir dir_;
    std::unique_ptr<PostgresProcess> postgres_;
    QString problem_;
    int count_ = 0;
};

// Skips the test case where the engine cannot be had; else `name` is a new
// history of it.
#define HISTORY_OR_SKIP(databases, engine, name)                                                                       \
  const QString name = (databases).fresh(engine);                                                                      \
  if (name.isEmpty())                                                                                                  \
    QSKIP(qPrintable(QStringLiteral("PostgreSQL cannot run here: ") + (databases).problem()));
