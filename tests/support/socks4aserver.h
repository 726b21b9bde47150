#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// A SOCKS4 and SOCKS4a server on 127.0.0.1 run by the test's own event loop,
// for the one kind no Debian server speaks (dante takes 4a for 4). It looks
// host names up in its own table only (addName), never in the system's, so a
// test can see that the proxy, not the client, resolved a name; addresses
// written out as names are taken as they are. A client that speaks another
// protocol is refused at its first byte. CONNECT only;
// the user id is recorded and not checked.
class Socks4aServer : public QObject
{
    Q_OBJECT

public:
    explicit Socks4aServer(QObject *parent = nullptr);
    ~Socks4aServer() override;

    bool listen();
    quint16 port() const;
    void addName(const QByteArray &name, const QHostAddress &address) { names_.insert(name, address); }

    // Per request: the host name asked for (empty for an address) and the user id.
    QList<QByteArray> requestedNames() const { return requestedNames_; }
    QList<QByteArray> userIds() const { return userIds_; }

private:
    void accept();
    void readRequest(QTcpSocket *client);
    void refuse(QTcpSocket *client);

    QTcpServer *server_;
    QHash<QByteArray, QHostAddress> names_;
    QHash<QTcpSocket *, QByteArray> pending_;
    QList<QByteArray> requestedNames_;
    QList<QByteArray> userIds_;
};
