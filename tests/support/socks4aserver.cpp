/*
 * Accepts SOCKS4 clients and relays them to their targets, driven by signals alone. accept() gives
 * each client an entry in pending_, where readRequest() gathers bytes until the request is
 * complete. The entry is then erased, and the client is either refused or joined to a new upstream
 * socket, after which lambdas copy bytes both ways until one side closes.
 */
#include "socks4aserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

Socks4aServer::Socks4aServer(QObject *parent)
    : QObject(parent)
    , server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &Socks4aServer::accept);
}

Socks4aServer::~Socks4aServer() = default;

bool Socks4aServer::listen()
{
    return server_->listen(QHostAddress(QHostAddress::LocalHost), 0);
}

quint16 Socks4aServer::port() const
{
    return server_->serverPort();
}

void Socks4aServer::accept()
{
    while (QTcpSocket *client = server_->nextPendingConnection()) {
        client->setParent(this);
        pending_.insert(client, {});
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readRequest(client); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
}

void Socks4aServer::readRequest(QTcpSocket *client)
{
    const auto found = pending_.find(client);
    // No entry means the request was already decided, so bytes that follow a refusal are ignored.
    if (found == pending_.end())
        return;
    found->append(client->readAll());
    const QByteArray request = *found;
    // No SOCKS4 request: refused at once, as real servers do, not waited on.
    if (!request.isEmpty() && request[0] != 4) {
        pending_.erase(found);
        return refuse(client);
    }
    // VN CD DSTPORT(2) DSTIP(4) USERID NUL [HOSTNAME NUL]
    if (request.size() < 9)
        return;
    // The user id starts at byte 8, so a request with an empty one ends at 9 bytes. Without its
    // NUL the bytes stay in pending_ for the next call.
    const qsizetype userEnd = request.indexOf('\0', 8);
    if (userEnd < 0)
        return;
    const auto *bytes = reinterpret_cast<const uchar *>(request.constData());
    const quint32 ip = qFromBigEndian<quint32>(bytes + 4);
    const bool named = ip > 0 && ip < 256; // 0.0.0.x: a host name follows
    QByteArray name;
    if (named) {
        const qsizetype nameEnd = request.indexOf('\0', userEnd + 1);
        if (nameEnd < 0)
            return;
        name = request.mid(userEnd + 1, nameEnd - userEnd - 1);
    }
    // Bytes sent early, right behind the request, belong to the target and are kept for it.
    const QByteArray rest = request.mid(named ? request.indexOf('\0', userEnd + 1) + 1 : userEnd + 1);
    pending_.erase(found);
    // Recorded before the checks below, so a request refused there still counts, and both lists
    // keep the same order and length.
    requestedNames_.append(name);
    userIds_.append(request.mid(8, userEnd - 8));
    // A name may be an address written out, as libcurl sends any host.
    const QHostAddress target = !named ? QHostAddress(ip) : names_.value(name, QHostAddress(QString::fromLatin1(name)));
    // A name that is neither in the table nor a written address gives a null target: "localhost"
    // is refused unless addName() knows it.
    if (request[0] != 4 || request[1] != 1 || target.isNull())
        return refuse(client);

    auto *upstream = new QTcpSocket(client);
    // The length is given because the text starts with a NUL; the client's own port and address
    // bytes are echoed behind it.
    const QByteArray answer = QByteArray("\x00\x5a", 2) + request.mid(2, 6);
    connect(upstream, &QTcpSocket::connected, client, [client, upstream, answer, rest] {
        // Marks that the client has its answer, so a later error does not write a refusal into the
        // relayed data.
        upstream->setProperty("answered", true);
        client->write(answer);
        upstream->write(rest);
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        // Bytes that came while the upstream was still connecting raised their signal before this
        // handler existed, so they are fetched by hand, after `rest` to keep the order.
        if (client->bytesAvailable() > 0)
            upstream->write(client->readAll());
    });
    connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, [client, upstream] {
        client->write(upstream->readAll());
        client->disconnectFromHost();
    });
    // A target that cannot be reached is refused as SOCKS4 does.
    connect(upstream, &QTcpSocket::errorOccurred, client, [this, client, upstream](QAbstractSocket::SocketError) {
        if (upstream->property("answered").isNull() && client->state() == QAbstractSocket::ConnectedState)
            refuse(client);
    });
    // Only the request handler goes; the deleteLater connection has the client as receiver and
    // stays.
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    upstream->connectToHost(target, qFromBigEndian<quint16>(bytes + 2));
}

void Socks4aServer::refuse(QTcpSocket *client)
{
    client->write(QByteArray("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
    client->disconnectFromHost();
}
