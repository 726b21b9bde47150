/*
 * Hands out new histories by name: a file path in a temporary folder for SQLite, a database URL
 * for PostgreSQL. start() has to succeed before fresh() can give a PostgreSQL history; SQLite ones
 * need no start.
 */
#include "historydatabases.h"

HistoryDatabases::HistoryDatabases(QString prefix)
    : prefix_(std::move(prefix))
{
}

HistoryDatabases::~HistoryDatabases() = default;

bool HistoryDatabases::start()
{
    if (!dir_.isValid()) {
        problem_ = QStringLiteral("no temporary folder for the histories");
        return false;
    }
    problem_ = PostgresProcess::unavailableReason();
    if (!problem_.isEmpty())
        return false;
    postgres_ = std::make_unique<PostgresProcess>();
    if (postgres_->start())
        return true;
    problem_ = postgres_->errorString();
    postgres_.reset();
    return false;
}

QString HistoryDatabases::fresh(const QString &engine)
{
    // Counted for both engines, so no name comes twice: with prefix t, sqlite and then postgresql
    // give history-1.db and t_2.
    ++count_;
    if (engine == QLatin1String("sqlite"))
        return dir_.filePath(QStringLiteral("history-%1.db").arg(count_));
    if (!postgres_)
        return {};
    const QString name = QStringLiteral("%1_%2").arg(prefix_).arg(count_);
    if (!postgres_->createDatabase(name))
        qWarning("%s", qPrintable(postgres_->errorString()));
    return postgres_->url(name);
}
