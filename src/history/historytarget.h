#pragma once

#include <QString>

namespace vandrel::history {

// Where a history is kept, as --history names it: a file name for SQLite,
// a postgresql:// (or postgres://) URL for PostgreSQL,
//   postgresql://[user[:password]@][host][:port]/database[?key=value&...]
// whose query items go to the server's client library as they are
// (sslmode=require, host=/run/postgresql for a socket folder, ...).
struct HistoryTarget
{
    enum Engine { Sqlite, Postgres };
    Engine engine = Sqlite;
    QString file; // Sqlite
    // Postgres:
    QString host;
    int port = -1; // -1: the default
    QString database;
    QString user;
    QString password;
    QString options; // "key='value';..." as Qt's driver takes them
    // How messages name it: the file, or the URL without its password.
    QString display;
};

// Throws HistoryError for an empty name, a URL that cannot be read or has no
// database, or an option value with a ';' in it.
HistoryTarget historyTarget(const QString &text);

} // namespace vandrel::history
