#pragma once

// The proxy servers of every kind that entries are tried against, all on
// loopback, with the judge page they fetch: tinyproxy (as it is, wanting
// credentials, and behind stunnel as an HTTPS proxy), microsocks (as it is
// and wanting credentials), dante for SOCKS4 and SOCKS5, the SOCKS4a fixture,
// and a port nothing listens on.

#include "danteprocess.h"
#include "loopbackhttpserver.h"
#include "microsocksprocess.h"
#include "socks4aserver.h"
#include "stunnelprocess.h"
#include "tinyproxyprocess.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

enum class KindServer {
    Tinyproxy,
    TinyproxyWithAuth,
    Stunnel,
    Microsocks,
    MicrosocksWithAuth,
    Dante,
    Socks4a,
    Refused
};

struct KindServers
{
    static constexpr QByteArrayView KeyPhrase = "Proxy judge page";

    // Starts the judge and every server; false, and errorString(), when one
    // fails. tinyproxy takes few characters in a password; microsocks takes
    // any.
    bool start()
    {
        judge = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
        if (!judge->listen())
            return fail(QStringLiteral("the judge page cannot listen"));
        tinyproxyWithAuth.requireCredentials("alice", "s3cret-pw");
        microsocksWithAuth.requireCredentials("bob", "p@ss:w%rd");
        ServerProcess *const processes[] = {&tinyproxy,  &tinyproxyWithAuth,  &tinyproxyBehindTls,
                                            &microsocks, &microsocksWithAuth, &dante};
        for (ServerProcess *process : processes) {
            if (!process->start())
                return fail(process->errorString());
        }
        stunnel = std::make_unique<StunnelProcess>(tinyproxyBehindTls.port());
        if (!stunnel->start())
            return fail(stunnel->errorString());
        if (!socks4a.listen())
            return fail(QStringLiteral("the SOCKS4a server cannot listen"));
        refusedPort = refusedLoopbackPort();
        return true;
    }
    QString errorString() const { return error_; }

    quint16 port(KindServer server) const
    {
        switch (server) {
        case KindServer::Tinyproxy:
            return tinyproxy.port();
        case KindServer::TinyproxyWithAuth:
            return tinyproxyWithAuth.port();
        case KindServer::Stunnel:
            return stunnel->port();
        case KindServer::Microsocks:
            return microsocks.port();
        case KindServer::MicrosocksWithAuth:
            return microsocksWithAuth.port();
        case KindServer::Dante:
            return dante.port();
        case KindServer::Socks4a:
            return socks4a.port();
        case KindServer::Refused:
            return refusedPort;
        }
        return 0;
    }

    std::unique_ptr<LoopbackHttpServer> judge; // echoes its caller after the key phrase
    TinyProxyProcess tinyproxy;
    TinyProxyProcess tinyproxyWithAuth; // alice, s3cret-pw
    TinyProxyProcess tinyproxyBehindTls;
    std::unique_ptr<StunnelProcess> stunnel; // TLS in front of tinyproxyBehindTls
    MicrosocksProcess microsocks;
    MicrosocksProcess microsocksWithAuth; // bob, p@ss:w%rd
    DanteProcess dante;
    Socks4aServer socks4a; // knows only the names added to it
    quint16 refusedPort = 0;

private:
    bool fail(const QString &why)
    {
        error_ = why;
        return false;
    }

    QString error_;
};
