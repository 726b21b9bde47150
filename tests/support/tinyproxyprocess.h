#pragma once

#include "serverprocess.h"

// A real tinyproxy listening on 127.0.0.1 with a config of its own in its
// folder. It lets in 127.0.0.1 only, tunnels CONNECT to any port, adds a Via
// header naming viaName() and nothing else, and connects onwards from
// outgoingAddress(), so a page it fetched shows the proxy as the caller.
class TinyProxyProcess : public ServerProcess
{
public:
    TinyProxyProcess();

    // Demands these credentials by Basic (tinyproxy's BasicAuth); call
    // before start(). tinyproxy answers a request without any with 407 and
    // one with wrong credentials with 401.
    void requireCredentials(const QByteArray &user, const QByteArray &password);
    // Logs notices only, not the eight lines of every request, which become
    // tinyproxy's own bottleneck under a load of hundreds at once (for
    // benchmarks); call before start().
    void setQuietLog(bool quiet) { quietLog_ = quiet; }
    // Passes every request on to the HTTP proxy at 127.0.0.1:port (a chain
    // of two proxies); call before start().
    void setUpstream(quint16 port) { upstream_ = port; }
    // Connects onwards from whatever address the system picks (127.0.0.1
    // to a loopback server), as a tinyproxy of Debian's own config does,
    // not from outgoingAddress(); call before start().
    void setBindOutgoing(bool bind) { bindOutgoing_ = bind; }

    QString logFile() const { return filePath(QStringLiteral("tinyproxy.log")); }
    QString logText() const override { return readFile(QStringLiteral("tinyproxy.log")); }

    static QString viaName() { return QStringLiteral("vandrel-test-proxy"); }
    static QString outgoingAddress() { return QStringLiteral("127.0.0.2"); }

protected:
    QStringList prepare(quint16 port) override;
    bool answers(QTcpSocket &socket) override;

private:
    QByteArray user_, password_;
    bool quietLog_ = false;
    quint16 upstream_ = 0;
    bool bindOutgoing_ = true;
};
