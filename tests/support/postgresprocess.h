#pragma once

#include "serverprocess.h"

// A real PostgreSQL server from Debian on 127.0.0.1, with its data and
// socket folders in its own temporary folder: initdb'd on the first start,
// run as the `postgres` user when the test runs as root (initdb and the
// server refuse root), with a superuser `vandrel` that needs no password
// from loopback. Stopped when the object goes.
class PostgresProcess : public ServerProcess
{
public:
    PostgresProcess();

    // Why this machine cannot run it, or empty: no server package, no
    // `postgres` user to run it as.
    static QString unavailableReason();

    // A new database of that name; false with errorString() when it cannot
    // be made.
    bool createDatabase(const QString &name);
    // postgresql://vandrel@127.0.0.1:PORT/NAME
    QString url(const QString &database) const;

    QString logText() const override;

protected:
    QStringList prepare(quint16 port) override;
    // The server accepts connections on its port while it still starts up
    // and refuses sessions then ("the database system is starting up"): it
    // answers once a session opens.
    bool answers(QTcpSocket &socket) override;

private:
    bool initialise();
    QStringList asServerUser(const QString &program, const QStringList &arguments) const;

    bool initialised_ = false;
};
