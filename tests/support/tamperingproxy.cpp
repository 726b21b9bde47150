/*
 * Acts as a plain HTTP proxy that can alter what passes through it, driven by signals. accept()
 * enters each client in pending_, readFrom() gathers its bytes up to the blank line, and forward()
 * sends the GET on as HTTP/1.0, changed as behaviour_ asks. The reply is collected until the
 * origin closes, goes through tampered() and is written to the client, which is then disconnected.
 * cached_ and firstNonce_ outlive a connection, so one request can shape the answer to a later
 * one.
 */
#include "tamperingproxy.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The reply with its body replaced and its Content-Length to match.
QByteArray withBody(const QByteArray &reply, const QByteArray &body)
{
    const qsizetype end = reply.indexOf("\r\n\r\n");
    // Without a blank line there is no header to adjust, and the reply goes back unchanged.
    if (end < 0)
        return reply;
    QByteArray head;
    for (const QByteArray &line : reply.first(end).split('\n')) {
        // The old length no longer fits the new body; trimmed() also takes off the '\r' that the
        // split leaves.
        if (!line.toLower().startsWith("content-length:"))
            head += line.trimmed() + "\r\n";
    }
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray bodyOf(const QByteArray &reply)
{
    const qsizetype end = reply.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : reply.mid(end + 4);
}

} // namespace

TamperingProxy::TamperingProxy(Behaviour behaviour, QObject *parent)
    : QObject(parent)
    , behaviour_(behaviour)
    , server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &TamperingProxy::accept);
}

TamperingProxy::~TamperingProxy() = default;

bool TamperingProxy::listen(const QHostAddress &address)
{
    return server_->listen(address, 0);
}

quint16 TamperingProxy::port() const
{
    return server_->serverPort();
}

void TamperingProxy::accept()
{
    while (QTcpSocket *client = server_->nextPendingConnection()) {
        client->setParent(this);
        pending_.insert(client, {});
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readFrom(client); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // A client may leave before its header is complete; its entry must go with it, since a
        // later socket could get the same address.
        connect(client, &QObject::destroyed, this, [this, client] { pending_.remove(client); });
    }
}

void TamperingProxy::readFrom(QTcpSocket *client)
{
    const auto found = pending_.find(client);
    if (found == pending_.end())
        return;
    found->append(client->readAll());
    if (!found->contains("\r\n\r\n"))
        return;
    const QByteArray head = *found;
    // Once the entry is gone, further bytes from this client are ignored, so a connection carries
    // one request.
    pending_.erase(found);
    forward(client, head);
}

void TamperingProxy::forward(QTcpSocket *client, QByteArray head)
{
    ++requests_;
    // The URL is not compared: once a reply is stored, it answers every later request. The request
    // still counts in requests_.
    if (behaviour_ == Behaviour::Caching && !cached_.isEmpty()) {
        client->write(cached_);
        client->disconnectFromHost();
        return;
    }
    QList<QByteArray> lines = head.first(head.indexOf("\r\n\r\n")).split('\n');
    // value() gives an empty string for a missing part, so a malformed request line ends in the
    // 403 below.
    const QList<QByteArray> requestLine = lines.takeFirst().trimmed().split(' ');
    QUrl url(QString::fromLatin1(requestLine.value(1)));
    // Only a written address parses. A host name, "localhost" included, gives a null address and
    // is refused.
    const QHostAddress origin(url.host());
    // Tests send traffic to loopback only.
    if (requestLine.value(0) != "GET" || !origin.isLoopback()) {
        client->write("HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    if (behaviour_ == Behaviour::ReplayingNonce) {
        QUrlQuery query(url);
        if (query.hasQueryItem(QStringLiteral("n"))) {
            // The first nonce seen is kept for good: after a request with n=abc, one with n=def
            // also goes out as n=abc.
            if (firstNonce_.isEmpty())
                firstNonce_ = query.queryItemValue(QStringLiteral("n")).toLatin1();
            query.removeAllQueryItems(QStringLiteral("n"));
            query.addQueryItem(QStringLiteral("n"), QString::fromLatin1(firstNonce_));
            url.setQuery(query);
        }
    }
    QByteArray request = "GET " + url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toLatin1() + " HTTP/1.0\r\n";
    // mid(4) skips "GET ", so a URL without a path, such as one ending in "?n=1", is asked for as
    // "/?n=1".
    if (url.path().isEmpty())
        request = "GET /" + request.mid(4);
    for (const QByteArray &line : std::as_const(lines)) {
        // These two headers concern the client's connection to the proxy. Passing on a keep-alive
        // could hold the origin's connection open, and the reply is taken as complete only when it
        // closes.
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        if (name != "connection" && name != "proxy-connection" && !line.trimmed().isEmpty())
            request += line.trimmed() + "\r\n";
    }
    const QHostAddress peer = client->peerAddress();
    if (behaviour_ == Behaviour::Forwarding) {
        // The Forwarded header wants an IPv6 address in brackets and quotes, as in for="[::1]".
        if (peer.protocol() == QAbstractSocket::IPv6Protocol)
            request += "Forwarded: for=\"[" + peer.toString().toLatin1() + "]\"\r\n";
        else
            request += "X-Forwarded-For: " + peer.toString().toLatin1() + "\r\n";
    }
    if (behaviour_ == Behaviour::RewritingVia)
        request += "Via: 1.0 tampering-proxy\r\n";
    request += "\r\n";

    auto *upstream = new QTcpSocket(client);
    // Shared by the lambdas, which run after forward() has returned.
    auto reply = std::make_shared<QByteArray>();
    connect(upstream, &QTcpSocket::connected, upstream, [upstream, request] { upstream->write(request); });
    connect(upstream, &QTcpSocket::readyRead, upstream, [upstream, reply] { reply->append(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, [this, client, upstream, reply] {
        // Takes what is still unread before the reply is treated as whole.
        reply->append(upstream->readAll());
        const QByteArray out = tampered(*reply);
        if (behaviour_ == Behaviour::Caching && cached_.isEmpty())
            cached_ = out;
        client->write(out);
        client->disconnectFromHost();
    });
    connect(upstream, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError error) {
        // The origin closing its side is the normal end and is left to the disconnected handler;
        // other errors become a 502.
        if (error != QAbstractSocket::RemoteHostClosedError) {
            client->write("HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
        }
    });
    upstream->connectToHost(origin, quint16(url.port(80)));
}

QByteArray TamperingProxy::tampered(const QByteArray &reply) const
{
    QByteArray body = bodyOf(reply);
    switch (behaviour_) {
    case Behaviour::Honest:
    case Behaviour::Forwarding:
    case Behaviour::Caching:
    case Behaviour::ReplayingNonce:
        return reply;
    case Behaviour::RewritingVia:
        // Takes out the body line that would show the Via header added in forward(), so the page
        // no longer tells of it.
        body.replace("HTTP_VIA=1.0 tampering-proxy\n", "");
        return withBody(reply, body);
    case Behaviour::Injecting: {
        // The script goes in behind the first line. With no newline, indexOf() gives -1, so the
        // position is 0 and it goes in front.
        const qsizetype line = body.indexOf('\n') + 1;
        body.insert(line, "<script src=\"http://127.0.0.1/ad.js\"></script>\n");
        return withBody(reply, body);
    }
    }
    return reply;
}
