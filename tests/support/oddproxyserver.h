#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// A proxy on 127.0.0.1 that behaves as some proxies met in lists do, run by
// the test's own event loop:
//   CloseAtOnce      closes every connection as soon as it is accepted;
//   Socks5Garbage    completes a SOCKS5 handshake (no authentication) and
//                    its CONNECT, then sends bytes that are no HTTP and closes;
//   TorSocksPort     as Tor's SOCKS port: a full SOCKS5 proxy (no
//                    authentication, CONNECT to an address or a name) that
//                    answers a client speaking HTTP with "501 Tor is not an
//                    HTTP Proxy" and closes on anything else.
class OddProxyServer : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour { CloseAtOnce, Socks5Garbage, TorSocksPort };

    explicit OddProxyServer(Behaviour behaviour, QObject *parent = nullptr);
    ~OddProxyServer() override;

    bool listen();
    quint16 port() const;
    int connectionCount() const { return connections_; }
    // Connections that spoke HTTP to it, and that completed a SOCKS5 CONNECT.
    int httpClients() const { return httpClients_; }
    int socksClients() const { return socksClients_; }

private:
    void accept();
    void readFrom(QTcpSocket *client);
    void connectOnward(QTcpSocket *client, const QByteArray &host, quint16 port, const QByteArray &rest);

    Behaviour behaviour_;
    QTcpServer *server_;
    QHash<QTcpSocket *, QByteArray> pending_;
    int connections_ = 0;
    int httpClients_ = 0;
    int socksClients_ = 0;
};
