/*
 * Serves HTTP replies to tests from sockets driven by the event loop, and makes the certificates
 * and refused ports that go with them. listen() and listenTls() both end in start(); from then on
 * acceptPending() gives each connection a buffer, readFrom() fills it until a request's head is
 * whole, and the handler's bytes go back before the connection is closed. buffers_ holds the open
 * connections, so a socket must leave it when it disconnects. Nothing here starts a thread: a test
 * that blocks without turning the event loop gets no reply.
 */
#include "loopbackhttpserver.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

TestCertificate TestCertificate::make(const QString &folder)
{
    TestCertificate made;
    made.certificateFile = QDir(folder).filePath(QStringLiteral("localhost.crt"));
    made.keyFile = QDir(folder).filePath(QStringLiteral("localhost.key"));
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        made.error = QStringLiteral("the openssl command is not installed");
        return made;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openssl,
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"), QStringLiteral("-keyout"), made.keyFile,
                   QStringLiteral("-out"), made.certificateFile});
    // waitForFinished() is also false for a program that never started or ran past 60 seconds; the
    // exit code means something only after a normal exit.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        made.error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(process.readAll());
    return made;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , handler_(std::move(handler))
{
}

// The server's sockets go with it, and their disconnected() would reach this
// object's map after it is gone: they are cut off from it first.
LoopbackHttpServer::~LoopbackHttpServer()
{
    for (QTcpSocket *socket : buffers_.keys())
        socket->disconnect(this);
    server_.reset();
}

bool LoopbackHttpServer::listen(const QHostAddress &address)
{
    server_ = std::make_unique<QTcpServer>();
    tls_ = false;
    return start(address);
}

bool LoopbackHttpServer::listenTls(const TestCertificate &certificate, const QHostAddress &address)
{
    if (!certificate.error.isEmpty() || !QSslSocket::supportsSsl())
        return false;
    QFile certificateFile(certificate.certificateFile);
    QFile keyFile(certificate.keyFile);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
    // Rsa has to match the rsa:2048 that make() asks for.
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    server_ = std::move(server);
    tls_ = true;
    return start(address);
}

bool LoopbackHttpServer::start(const QHostAddress &address)
{
    // This signal comes once a connection is in the queue, which under TLS is after the handshake;
    // newConnection() could come while nextPendingConnection() still has nothing.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpServer::acceptPending);
    if (!server_->listen(address, 0))
        return false;
    // Kept because a closed server forgets both: resume() listens on them again, and url() stays
    // the same during a pause.
    address_ = server_->serverAddress();
    port_ = server_->serverPort();
    return true;
}

void LoopbackHttpServer::pause()
{
    if (server_)
        server_->close();
}

bool LoopbackHttpServer::resume()
{
    return server_ && (server_->isListening() || server_->listen(address_, port_));
}

bool LoopbackHttpServer::isListening() const
{
    return server_ && server_->isListening();
}

namespace {

// Marks an answer to be broken off after its bytes.
const QByteArray BrokenOffMark = QByteArrayLiteral("\0broken-off\0");

} // namespace

// The mark begins with a zero byte, which no HTTP reply does, so readFrom() can tell such an
// answer apart. Even with no bytes to send the result is not empty, so the connection is reset and
// not left open.
QByteArray LoopbackHttpServer::brokenOff(const QByteArray &partialReply)
{
    return BrokenOffMark + partialReply;
}

quint16 LoopbackHttpServer::port() const
{
    return port_;
}

QString LoopbackHttpServer::address() const
{
    return server_ ? address_.toString() : QString();
}

QString LoopbackHttpServer::url(const QString &path) const
{
    return QStringLiteral("%1://%2:%3%4")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"), address())
        .arg(port())
        .arg(path);
}

void LoopbackHttpServer::acceptPending()
{
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        ++connectionCount_;
        buffers_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // deleteLater() is used because the socket is still emitting this signal. After the
        // removal, readFrom() finds no buffer for it and returns.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
        // Bytes may have come with the handshake already.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

// Takes at most one head per call; an incomplete one stays in the buffer until more bytes come.
// For GET / HTTP/1.1 with Host: h, end is 23 and raw has 27 bytes; the first 23 split into the
// request line and one header. A body is neither waited for nor passed to the handler.
void LoopbackHttpServer::readFrom(QTcpSocket *socket)
{
    const auto found = buffers_.find(socket);
    if (found == buffers_.end())
        return;
    // This reference must not be used after the handler runs: a handler that turns the event loop
    // can add or remove sockets, and the hash may then move its entries.
    QByteArray &buffer = *found;
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    HttpRequest request;
    request.raw = buffer.left(end + 4);
    buffer.remove(0, end + 4);
    request.peerAddress = socket->peerAddress().toString().toLatin1();
    const QList<QByteArray> lines = request.raw.left(end).split('\n');
    // value() gives an empty field where a part is absent, so a malformed request line still
    // reaches the handler.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.version = requestLine.value(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    requests_.append(request);
    const QByteArray answer = handler_(request);
    if (answer.isEmpty())
        return;
    // During a delay the client may close and the socket be deleted; the guarded pointer is then
    // null.
    const QPointer<QTcpSocket> guarded(socket);
    auto send = [guarded, answer] {
        if (!guarded)
            return;
        if (answer.startsWith(BrokenOffMark)) {
            guarded->write(answer.mid(BrokenOffMark.size()));
            // abort() throws away unsent bytes, so they are pushed out first.
            guarded->flush();
            guarded->abort(); // a reset, not an orderly end
            return;
        }
        guarded->write(answer);
        guarded->disconnectFromHost();
    };
    // With this object as the timer's context, a delayed reply is dropped when the server is
    // destroyed first.
    if (replyDelayMs_ > 0)
        QTimer::singleShot(replyDelayMs_, this, send);
    else
        send();
}

QByteArray LoopbackHttpServer::reply(int status, const QByteArray &body,
                                     const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QByteArray text = "HTTP/1.0 " + QByteArray::number(status) + " Test\r\n";
    // A Content-Length among the headers, in any letter case, replaces the computed one, so a
    // handler can announce a length other than the body's. Otherwise a body of "moved" gets 5.
    bool hasLength = false;
    for (const auto &[name, value] : headers) {
        text += name + ": " + value + "\r\n";
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    if (!hasLength)
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

LoopbackHttpServer::Handler LoopbackHttpServer::echoPage(const QByteArray &keyPhrase)
{
    return [keyPhrase](const HttpRequest &request) {
        QByteArray body = keyPhrase + "\nREMOTE_ADDR=" + request.peerAddress + '\n';
        for (const auto &[name, value] : request.headers)
            body += name + ": " + value + '\n';
        return reply(200, body, {{"Content-Type", "text/plain"}});
    };
}

LoopbackHttpServer::Handler LoopbackHttpServer::status(int code, const QByteArray &body)
{
    return [code, body](const HttpRequest &) { return reply(code, body); };
}

// readFrom() returns on the empty answer, and the connection stays open until the client closes it
// or the server is destroyed.
LoopbackHttpServer::Handler LoopbackHttpServer::silent()
{
    return [](const HttpRequest &) { return QByteArray(); };
}

LoopbackHttpServer::Handler LoopbackHttpServer::redirectTo(const QString &location, int code)
{
    return [location, code](const HttpRequest &) { return reply(code, "moved", {{"Location", location.toLatin1()}}); };
}

// Each call binds and keeps another socket, so two calls give two different ports. 0 means
// failure.
quint16 refusedLoopbackPort()
{
    // A socket bound to the port and never listening: a connection to it is
    // refused, and the system gives the port to no other socket (a server a
    // test starts next, or one of another program) while this process runs.
    // A port merely found free and closed again may be handed out at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Binding to port 0 makes the system pick one, and getsockname() reads it back into address,
    // in network byte order.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    // Kept open until the process ends, on purpose.
    return ntohs(address.sin_port);
}

// Without IPv6 either socket() or the bind to ::1 fails, and both ways give 0.
quint16 refusedIpv6LoopbackPort()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    // Kept open until the process ends, on purpose.
    return ntohs(address.sin6_port);
}
