#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// One request as the server read it.
struct HttpRequest
{
    QByteArray method, target, version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray peerAddress;
    QByteArray raw; // the request line and headers as received
    // The first header of that name (case-insensitive), empty when absent.
    QByteArray header(QByteArrayView name) const;
};

// A certificate and key for "localhost" and 127.0.0.1, made by the openssl
// command in a folder of the test's own.
struct TestCertificate
{
    QString certificateFile; // PEM; also what a client has to trust
    QString keyFile;         // PEM, unencrypted
    QString error;           // why it could not be made; empty on success
    static TestCertificate make(const QString &folder);
};

// An HTTP server on a loopback address and a port the system chooses, run by
// the test's own event loop. For every request the handler returns the whole
// raw reply, which is sent before the connection is closed; an empty reply
// means never to answer and to keep the connection open.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<QByteArray(const HttpRequest &)>;

    explicit LoopbackHttpServer(Handler handler, QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    // Plain HTTP on `address` (127.0.0.1 unless told; any of 127.0.0.0/8
    // works on Linux). False on failure.
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // HTTPS with `certificate`, otherwise as listen().
    bool listenTls(const TestCertificate &certificate,
                   const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Stops listening: new connections are refused (those open stay) ...
    void pause();
    // ... until it listens again, on the same address and port. False when
    // the port could not be had again.
    bool resume();
    bool isListening() const;
    // Every reply is sent this long after its request came (0: at once),
    // from the event loop.
    void setReplyDelay(int ms) { replyDelayMs_ = ms; }
    // A handler's answer that sends its bytes and then resets the connection
    // in the middle of the reply, as a proxy that breaks off a transfer.
    static QByteArray brokenOff(const QByteArray &partialReply);

    quint16 port() const;
    QString address() const; // "127.0.0.1"
    // "http://<address>:<port><path>" (https:// when serving TLS).
    QString url(const QString &path = QStringLiteral("/")) const;
    QList<HttpRequest> requests() const { return requests_; }
    // Connections accepted so far, and those still open.
    int connectionCount() const { return connectionCount_; }
    int openConnections() const { return int(buffers_.size()); }

    static QByteArray reply(int status, const QByteArray &body,
                            const QList<QPair<QByteArray, QByteArray>> &headers = {});
    // 200: the key phrase, "REMOTE_ADDR=<peer>" and every request header
    // line, each on a line of its own, as an echo page would.
    static Handler echoPage(const QByteArray &keyPhrase);
    static Handler status(int code, const QByteArray &body = {});
    // Accepts, reads and never answers.
    static Handler silent();
    static Handler redirectTo(const QString &location, int code = 302);

private:
    bool start(const QHostAddress &address);
    void acceptPending();
    void readFrom(QTcpSocket *socket);

    Handler handler_;
    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    QList<HttpRequest> requests_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    int connectionCount_ = 0;
    int replyDelayMs_ = 0;
    QHostAddress address_;
    quint16 port_ = 0;
};

// A port on 127.0.0.1 with nothing listening on it, held for the rest of
// the process so that no server is given it.
quint16 refusedLoopbackPort();
// The same on ::1; 0 where there is no IPv6 loopback.
quint16 refusedIpv6LoopbackPort();
