#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real squid on 127.0.0.1, in the foreground, with its config, pid file,
// logs and shared memory names of its own in a temporary folder; no cache.
// It lets in 127.0.0.1 only and connects onwards from outgoingAddress(), so
// a page it fetched shows the proxy as the caller. What it adds to a request
// is set before start(): X-Forwarded-For (squid's forwarded_for: "on" adds
// the client's address, "delete" removes any) and Via.
class SquidProcess
{
public:
    SquidProcess();
    ~SquidProcess(); // stops it
    SquidProcess(const SquidProcess &) = delete;
    SquidProcess &operator=(const SquidProcess &) = delete;

    void setForwardedFor(const QString &mode) { forwardedFor_ = mode; }
    void setVia(bool on) { via_ = on; }

    // Starts it and waits (blocking) until it accepts connections; false
    // with errorString() when it does not.
    bool start();
    quint16 port() const { return port_; }
    QString errorString() const { return error_; }

    static QString visibleName() { return QStringLiteral("vandrel-test-squid"); }
    static QString outgoingAddress() { return QStringLiteral("127.0.0.3"); }

private:
    bool startOn(quint16 port);
    void stop();
    QString cacheLog() const;

    QTemporaryDir dir_;
    QProcess process_;
    QString forwardedFor_ = QStringLiteral("on");
    bool via_ = true;
    QString serviceName_;
    quint16 port_ = 0;
    QString error_;
};
