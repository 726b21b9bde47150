#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// An HTTP proxy of our own on loopback, run by the test's event loop, that
// does to pages what proxies met in lists do. It takes absolute-URL GETs,
// fetches them from a loopback server over HTTP/1.0 and hands the reply on,
// after its behaviour:
//   Honest         passes the page on as it came;
//   Forwarding     adds the client's address to the request, as
//                  Forwarded: for="[::1]" (IPv6) or X-Forwarded-For (IPv4);
//   Caching        fetches the first page and serves it to every request after;
//   RewritingVia   adds its Via header and rewrites the page's HTTP_VIA line
//                  to hide it (a proxy posing as elite);
//   Injecting      adds a line of script to the page;
//   ReplayingNonce sends every request with the first nonce (n=) it saw.
class TamperingProxy : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour { Honest, Forwarding, Caching, RewritingVia, Injecting, ReplayingNonce };

    explicit TamperingProxy(Behaviour behaviour, QObject *parent = nullptr);
    ~TamperingProxy() override;

    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const;
    int requests() const { return requests_; }

private:
    void accept();
    void readFrom(QTcpSocket *client);
    void forward(QTcpSocket *client, QByteArray head);
    QByteArray tampered(const QByteArray &reply) const;

    Behaviour behaviour_;
    QTcpServer *server_;
    QHash<QTcpSocket *, QByteArray> pending_;
    QByteArray cached_;     // Caching: the first reply
    QByteArray firstNonce_; // ReplayingNonce
    int requests_ = 0;
};
