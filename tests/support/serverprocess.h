#pragma once

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QTcpSocket;

// A server program from Debian run by a test: it gets a temporary folder of
// its own for its configuration, log and pid file, listens on a free port of
// a loopback address and is stopped (SIGTERM, then SIGKILL) when the object
// goes.
class ServerProcess
{
public:
    virtual ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts it and waits (blocking) until it answers; false with
    // errorString() when it does not.
    bool start();
    // Starts it again on `port` (the one it had before a stop()).
    bool startOn(quint16 port);
    void stop();
    quint16 port() const { return port_; }
    QHostAddress address() const { return address_; }
    QString errorString() const { return error_; }
    // A file in the server's own folder.
    QString filePath(const QString &name) const { return dir_.filePath(name); }
    // The server's own log where it keeps one; a failed start quotes it.
    virtual QString logText() const { return {}; }

protected:
    ServerProcess(QString program, QHostAddress address);

    // Writes what the server needs to listen on `port` and returns its
    // arguments; an empty list (with fail()) when that goes wrong.
    virtual QStringList prepare(quint16 port) = 0;
    // Whether the server on the other end of `socket`, just connected, is
    // this one: by default any server that accepts.
    virtual bool answers(QTcpSocket &socket);
    void fail(const QString &error) { error_ = error; }
    QString folder() const { return dir_.path(); }
    QString readFile(const QString &name) const;

private:
    QString program_;
    QHostAddress address_;
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};

// A port that was free on `address` a moment ago; 0 when none could be had.
quint16 freePort(const QHostAddress &address);
// Whether the IPv6 loopback address ::1 can be listened on here.
bool ipv6LoopbackAvailable();
// Sends `request` and whether the first bytes of the reply are `expected`.
bool exchange(QTcpSocket &socket, const QByteArray &request, const QByteArray &expected);
