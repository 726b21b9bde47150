#pragma once

#include "loopbackhttpserver.h"
#include "tinyproxyprocess.h"

#include <QByteArray>
#include <QString>

// A cell of a list file as saved on disk (rows from 0, columns as in the
// table); the loader reads hosts and ports only, so results are read here.
QByteArray savedCell(const QString &path, int row, int column);

// Everything a check meets on the way, on loopback: a real tinyproxy, the
// judge page that echoes its caller, and the servers that go wrong.
struct ProxyScene
{
    static constexpr QByteArrayView KeyPhrase = "Proxy judge page";

    ProxyScene();
    // Starts the servers and the proxy; false (and why) when one fails.
    bool start();
    QString errorString() const { return error_; }

    QByteArray proxyPort() const { return QByteArray::number(tinyproxy.port()); }
    static QByteArray portOf(const LoopbackHttpServer &server) { return QByteArray::number(server.port()); }

    TinyProxyProcess tinyproxy;
    LoopbackHttpServer judge;     // 200, the key phrase, the caller's address and headers
    LoopbackHttpServer notFound;  // 404 with the key phrase in its body
    LoopbackHttpServer otherPage; // 200 without the key phrase
    LoopbackHttpServer gateway;   // 200 page with the key phrase and the request target
    LoopbackHttpServer silent;    // accepts and never answers
    quint16 refusedPort = 0;      // nothing listens there

private:
    QString error_;
};
