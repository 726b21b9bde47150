/*
 * Accepts loopback connections and takes each through a SOCKS5 handshake that ends as the chosen
 * behaviour wants. accept() gives a client it keeps a buffer in pending_, and readFrom() adds to
 * that buffer and parses it again from the start until there is enough to decide. Taking the entry
 * out of pending_ marks the decision as made. A complete request gets either garbage or
 * connectOnward(), which relays between client and target. The work is done in signal handlers, so
 * an event loop must run.
 */
#include "oddproxyserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

namespace {

// What Tor itself says to an HTTP client at its SOCKS port.
const QByteArray TorReply = "HTTP/1.0 501 Tor is not an HTTP Proxy\r\n"
                            "Content-Type: text/html; charset=iso-8859-1\r\n\r\n"
                            "<html><head><title>This is a SOCKS Proxy, Not An HTTP Proxy</title></head>\n"
                            "<body><h1>This is a SOCKS proxy, not an HTTP proxy.</h1></body></html>\n";

// A beginning of a method counts too: "GE" matches "GET " cut to two bytes, so a request that
// arrives in pieces is not turned away early. Empty input would match as well; readFrom() returns
// before asking about it.
bool looksLikeHttp(const QByteArray &bytes)
{
    for (const char *method : {"GET ", "HEAD ", "POST ", "CONNECT ", "PUT ", "OPTIONS "}) {
        const QByteArray word(method);
        if (bytes.startsWith(word.left(bytes.size())))
            return true;
    }
    return false;
}

} // namespace

OddProxyServer::OddProxyServer(Behaviour behaviour, QObject *parent)
    : QObject(parent)
    , behaviour_(behaviour)
    , server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &OddProxyServer::accept);
}

OddProxyServer::~OddProxyServer() = default;

bool OddProxyServer::listen()
{
    return server_->listen(QHostAddress(QHostAddress::LocalHost), 0);
}

quint16 OddProxyServer::port() const
{
    return server_->serverPort();
}

void OddProxyServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *client = server_->nextPendingConnection()) {
        ++connections_;
        client->setParent(this);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // The pointer serves only as a key here; by the time destroyed is emitted the socket part
        // of the object is gone.
        connect(client, &QObject::destroyed, this, [this, client] { pending_.remove(client); });
        if (behaviour_ == Behaviour::CloseAtOnce) {
            client->close();
            continue;
        }
        pending_.insert(client, {});
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readFrom(client); });
    }
}

// The client's first bytes: a SOCKS5 greeting (version 5, its methods), then
// its request (5, CONNECT, 0, the address type, the address, the port).
void OddProxyServer::readFrom(QTcpSocket *client)
{
    // No entry means this client has been decided on, and bytes that still arrive are dropped.
    const auto found = pending_.find(client);
    if (found == pending_.end())
        return;
    found->append(client->readAll());
    QByteArray &bytes = *found;
    if (bytes.isEmpty())
        return;
    // A SOCKS5 greeting starts with the version byte 5. An HTTP client is answered only after the
    // blank line that ends its headers; until then its entry stays.
    if (bytes[0] != 5) {
        if (behaviour_ == Behaviour::TorSocksPort && looksLikeHttp(bytes)) {
            if (!bytes.contains("\r\n\r\n"))
                return;
            ++httpClients_;
            client->write(TorReply);
        }
        pending_.erase(found);
        client->disconnectFromHost();
        return;
    }
    // Byte 1 is the number of methods offered, one byte each: 05 01 00 offers one, so the greeting
    // is 3 bytes and the request starts at offset 3.
    if (bytes.size() < 2 || bytes.size() < 2 + static_cast<uchar>(bytes[1]))
        return;
    const qsizetype greeting = 2 + static_cast<uchar>(bytes[1]);
    // Method 0 is "no authentication", the one accepted here.
    if (!bytes.mid(2, greeting - 2).contains('\0')) {
        client->write(QByteArray("\x05\xff", 2)); // no method it offered is ours
        pending_.erase(found);
        client->disconnectFromHost();
        return;
    }
    // The buffer is parsed from the start on each read, so the property keeps the method reply
    // from being sent twice.
    if (client->property("greeted").isNull()) {
        client->setProperty("greeted", true);
        client->write(QByteArray("\x05\x00", 2));
    }
    const QByteArray request = bytes.mid(greeting);
    // Five bytes reach the address type (offset 3) and a name's length byte (offset 4).
    if (request.size() < 5)
        return;
    QByteArray host;
    qsizetype portAt = 0;
    const auto type = static_cast<uchar>(request[3]);
    // portAt is the port's offset in the request: 4 + 4 for IPv4, 4 + 16 for IPv6, 5 + length for
    // a name. "localhost" has 9 letters, so its port is at 14 and the request is 16 bytes long. A
    // host cut short is not used, as the size check below returns first.
    if (type == 1) { // IPv4
        portAt = 8;
        if (request.size() >= 10)
            host = QHostAddress(qFromBigEndian<quint32>(request.constData() + 4)).toString().toLatin1();
    } else if (type == 3) { // a name
        const qsizetype length = static_cast<uchar>(request[4]);
        portAt = 5 + length;
        host = request.mid(5, length);
    } else if (type == 4) { // IPv6
        portAt = 20;
        if (request.size() >= 22)
            host = QHostAddress(reinterpret_cast<const quint8 *>(request.constData() + 4)).toString().toLatin1();
    } else {
        pending_.erase(found);
        client->disconnectFromHost();
        return;
    }
    if (request.size() < portAt + 2)
        return;
    const quint16 port = qFromBigEndian<quint16>(request.constData() + portAt);
    // Bytes sent right behind the request belong to the tunnel. They are copied before the erase,
    // which ends the life of `bytes`.
    const QByteArray rest = request.mid(portAt + 2);
    pending_.erase(found);
    // From here on readFrom() must not take the client's bytes; what arrives stays in the socket
    // until the relay reads it.
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    ++socksClients_;
    if (behaviour_ == Behaviour::Socks5Garbage) {
        client->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        client->write(QByteArray("\x00\xff\x13garbage, no HTTP\x7f\r\n\r\n", 22));
        client->disconnectFromHost();
        return;
    }
    connectOnward(client, host, port, rest);
}

void OddProxyServer::connectOnward(QTcpSocket *client, const QByteArray &host, quint16 port, const QByteArray &rest)
{
    // The upstream socket is the client's child, so it goes when the client goes.
    auto *upstream = new QTcpSocket(client);
    connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
        // Once the success reply is out, the stream belongs to the tunnel, and the error handler
        // must not write a SOCKS reply into it.
        upstream->setProperty("answered", true);
        client->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        upstream->write(rest);
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        // Bytes that came while the connection was being made have already had their readyRead, so
        // they are sent now, after `rest` to keep the order.
        if (client->bytesAvailable() > 0)
            upstream->write(client->readAll());
    });
    connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, [client, upstream] {
        // Passes on what is still unread before the client is closed.
        client->write(upstream->readAll());
        client->disconnectFromHost();
    });
    connect(upstream, &QTcpSocket::errorOccurred, client, [client, upstream](QAbstractSocket::SocketError) {
        if (upstream->property("answered").isNull() && client->state() == QAbstractSocket::ConnectedState) {
            client->write(QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)); // refused
            client->disconnectFromHost();
        }
    });
    // Tests send traffic to loopback only: "localhost" and loopback
    // addresses are reached, anything else is refused.
    const QHostAddress target(QString::fromLatin1(host == "localhost" ? QByteArray("127.0.0.1") : host));
    // A name other than "localhost" gives a null address, which is not loopback, so it is refused
    // without a lookup.
    if (!target.isLoopback()) {
        client->write(QByteArray("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10)); // not allowed
        client->disconnectFromHost();
        return;
    }
    upstream->connectToHost(target, port);
}
