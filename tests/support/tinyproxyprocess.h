#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real tinyproxy listening on 127.0.0.1 with a config of its own in a
// temporary folder. It lets in 127.0.0.1 only, tunnels CONNECT to any port,
// adds a Via header naming viaName() and nothing else, and connects onwards
// from outgoingAddress(), so a page it fetched shows the proxy as the caller.
class TinyProxyProcess
{
public:
    TinyProxyProcess();
    ~TinyProxyProcess(); // stops it
    TinyProxyProcess(const TinyProxyProcess &) = delete;
    TinyProxyProcess &operator=(const TinyProxyProcess &) = delete;

    // Demands these credentials by Basic (tinyproxy's BasicAuth); call
    // before start(). tinyproxy answers a request without any with 407 and
    // one with wrong credentials with 401.
    void requireCredentials(const QByteArray &user, const QByteArray &password);

    // Logs notices only, not the eight lines of every request, which become
    // tinyproxy's own bottleneck under a load of hundreds at once (for
    // benchmarks); call before start().
    void setQuietLog(bool quiet) { quietLog_ = quiet; }

    // Starts it and waits (blocking) until it accepts connections; false
    // with errorString() when it does not.
    bool start();
    quint16 port() const { return port_; }
    QString errorString() const { return error_; }
    QString logFile() const;

    static QString viaName() { return QStringLiteral("vandrel-test-proxy"); }
    static QString outgoingAddress() { return QStringLiteral("127.0.0.2"); }

private:
    bool startOn(quint16 port);
    void stop();

    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
    QByteArray user_, password_;
    bool quietLog_ = false;
};
