#include "core/net/proxytunnel.h"

#include "core/net/curlmulti.h"
#include "core/net/curlproxy.h"
#include "core/net/tcpconnect.h"
#include "core/system/platform.h"
#include "core/system/socketwatcher.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTimerEvent>

#include <cerrno>
#include <climits>
#include <cstring>

#if !defined(Q_OS_WIN)
#  include <netinet/in.h>
#  include <netinet/tcp.h>
#  include <sys/socket.h>
#endif

namespace vandrel {

namespace {

bool isHttpKind(ProxyKind kind)
{
    return kind == ProxyKind::Http || kind == ProxyKind::Https;
}

// A target host libcurl may be given in a URL: a name of letters, digits,
// '-', '_' and '.', or an address. Anything else could change the URL.
bool isPlainHost(const QByteArray &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

// What a SOCKS failure says: about the proxy, or about the target beyond it.
ProxyTunnel::Error socksError(long proxyError)
{
    switch (proxyError) {
    case CURLPX_NO_AUTH:
    case CURLPX_USER_REJECTED:
    case CURLPX_REQUEST_FAILED: // SOCKS4's refusal, which also stands for an unknown user id
        return ProxyTunnel::Error::ProxyAuth;
    case CURLPX_RESOLVE_HOST:
        return ProxyTunnel::Error::Lookup;
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_TTL_EXPIRED:
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
        return ProxyTunnel::Error::TargetRefused;
    default:
        return ProxyTunnel::Error::ProxyError;
    }
}

} // namespace

class ProxyTunnel::Private final : public CurlTransfer
{
public:
    Private(ProxyTunnel *tunnel, std::shared_ptr<CurlMulti> sharedMulti, std::shared_ptr<SocketWatcher> sharedWatcher)
        : q(tunnel)
        , multi(std::move(sharedMulti))
        , watcher(std::move(sharedWatcher))
    {
    }
    ~Private() { end(); }
    Private(const Private &) = delete;
    Private &operator=(const Private &) = delete;

    void curlSocketActive(curl_socket_t) override { }
    void curlSocketReleased(curl_socket_t) override { }
    void curlDone(CURLcode result) override { connectDone(result); }
    // No deadline is set: libcurl's connect time-out keeps the time.
    void curlExpired() override { fail(Error::ConnectTimeout, QStringLiteral("Timed out")); }
    void curlFailed(CURLMcode code) override { fail(Error::Transfer, QString::fromLatin1(curl_multi_strerror(code))); }

    bool start(const ProxyEntry &proxy, const QByteArray &host, quint16 port, Mode mode);
    bool startRaw(const ProxyEntry &proxy);
    void rawReady(bool readable, bool writable);
    void watchOpen();
    void connectDone(CURLcode result);
    void judge(CURLcode result);
    void fail(Error error, const QString &text);
    void end();
    void unwatch();
    void post(void (ProxyTunnel::*signal)());

    static int closeSocketCallback(void *self, curl_socket_t socket);

    ProxyTunnel *q;
    std::shared_ptr<CurlMulti> multi;
    std::shared_ptr<SocketWatcher> watcher;
    CURL *easy = nullptr;
    bool open = false;
    ProxyKind kind = ProxyKind::Http;
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool watched = false; // the socket is in the watcher
    // A plain HTTP proxy given by its address, spoken to directly: the
    // connection is ours alone, libcurl has nothing to do on it.
    bool raw = false;
    TcpConnect rawConnect;
    QBasicTimer rawTimer; // the connect time-out, told to q's timerEvent()
    int rawWrites = 0;
    QElapsedTimer clock;
    QByteArray proxyCaFile;
    char curlError[CURL_ERROR_SIZE] = {};
};

bool ProxyTunnel::Private::start(const ProxyEntry &proxy, const QByteArray &host, quint16 port, Mode mode)
{
    kind = proxy.kind;
    if (!isPlainHost(host) || port == 0 || (mode == Mode::Direct && !isHttpKind(proxy.kind))) {
        fail(Error::BadEntry, QStringLiteral("The target cannot be reached this way"));
        return false;
    }
    if (mode == Mode::Direct && proxy.kind == ProxyKind::Http && startRaw(proxy))
        return true;
    easy = curl_easy_init();
    if (!easy) {
        fail(Error::Transfer, QStringLiteral("Out of memory"));
        return false;
    }
    const QByteArray hostInUrl = host.contains(':') ? '[' + host + ']' : host;
    const QByteArray url = "http://" + hostInUrl + ':' + QByteArray::number(port) + '/';
    const CurlProxySettings settings = curlProxySettings(proxy);
    const long connectMs =
        q->connectTimeout_.count() > 0 && q->connectTimeout_.count() < LONG_MAX ? long(q->connectTimeout_.count()) : 0L;
    curlError[0] = '\0';
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.constData()) == CURLE_OK;
    ok = curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curlError) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK && ok;
    // A connection of its own (CURLOPT_FORBID_REUSE would close it as soon
    // as it is made: libcurl keeps a CONNECT_ONLY connection for its
    // handle alone).
    ok = curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK && ok;
    // The stream's bytes go through the caller's buffers; libcurl's own is
    // only for the proxy's handshake.
    ok = curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 4096L) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, mode == Mode::Tunnel && isHttpKind(proxy.kind) ? 1L : 0L)
            == CURLE_OK
        && ok;
    ok = curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Private::closeSocketCallback) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this) == CURLE_OK && ok;
    ok = applyCurlProxySettings(easy, settings, proxyCaFile) && ok;
    if (settings.tls && proxyCaFile.isEmpty()) {
        ok = curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 0L) == CURLE_OK && ok;
        ok = curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 0L) == CURLE_OK && ok;
    }
    if (!ok) {
        fail(Error::BadEntry, QStringLiteral("libcurl refused the proxy's settings"));
        return false;
    }
    clock.start();
    if (const CURLMcode code = multi->add(easy, this); code != CURLM_OK) {
        curl_easy_cleanup(easy);
        easy = nullptr;
        fail(Error::Transfer,
             QStringLiteral("Cannot start the connection: %1").arg(QString::fromLatin1(curl_multi_strerror(code))));
        return false;
    }
    return true;
}

// A direct stream to a plain HTTP proxy carries no protocol of libcurl's:
// the caller speaks HTTP to the proxy itself. For a proxy given by its
// address the connection is made here, which spares a libcurl transfer and
// its system calls (socket options, address queries, a poll) on every
// request; a proxy given by its name is left to libcurl, which looks it up.
bool ProxyTunnel::Private::startRaw(const ProxyEntry &proxy)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(proxy);
    return false;
#else
    clock.start();
    switch (rawConnect.start(proxy.host, proxy.port)) {
    case TcpConnect::State::None:
    case TcpConnect::State::Connected: // not from start()
        rawConnect.reset();
        return false;
    case TcpConnect::State::Failed:
        fail(Error::Refused, QString::fromLocal8Bit(std::strerror(rawConnect.errorNumber())));
        return true;
    case TcpConnect::State::Connecting:
        break;
    }
    raw = true;
    socket = rawConnect.socket();
    rawWrites = 0;
    watched = true;
    watcher->add(qintptr(socket), [this](bool readable, bool writable) { rawReady(readable, writable); });
    // To a proxy on this machine the handshake is over before connect()
    // has returned: the stream is open now, and the loop spends no turn
    // on telling that it is writable.
    if (curlSocketIsConnected(socket)) {
        open = true;
        q->connectMs_ = clock.elapsed();
        return true;
    }
    // libcurl's own limit when none is set: five minutes.
    const std::chrono::milliseconds limit =
        q->connectTimeout_.count() > 0 ? q->connectTimeout_ : std::chrono::milliseconds(std::chrono::minutes(5));
    rawTimer.start(int(std::min<qint64>(limit.count(), INT_MAX)), q);
    watcher->wantWrite(qintptr(socket));
    return true;
#endif
}

void ProxyTunnel::Private::rawReady(bool readable, bool writable)
{
    if (open) {
        // Either signal's slot may delete the tunnel.
        QPointer<ProxyTunnel> alive(q);
        if (readable)
            Q_EMIT q->readyRead();
        if (writable && alive)
            Q_EMIT q->writable();
        return;
    }
    switch (rawConnect.finish(writable)) {
    case TcpConnect::State::Connecting:
        watcher->wantWrite(qintptr(socket));
        return;
    case TcpConnect::State::Failed:
        return fail(Error::Refused, QString::fromLocal8Bit(std::strerror(rawConnect.errorNumber())));
    case TcpConnect::State::None:
        return fail(Error::Transfer, QStringLiteral("The connection was lost"));
    case TcpConnect::State::Connected:
        break;
    }
    rawTimer.stop();
    open = true;
    q->connectMs_ = clock.elapsed();
    // From the event loop already: no need to post it.
    Q_EMIT q->opened();
}

// The connection phase is over; the handle stays in the multi handle, which
// would close the connection if it were removed.
void ProxyTunnel::Private::connectDone(CURLcode result)
{
    if (result != CURLE_OK)
        return judge(result);
    curl_socket_t active = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &active) != CURLE_OK || active == CURL_SOCKET_BAD)
        return fail(Error::Transfer, QStringLiteral("libcurl kept no connection"));
    // libcurl watches it no more; from here on the tunnel does.
    multi->forget(active);
    socket = active;
    open = true;
    q->connectMs_ = clock.elapsed();
    watched = true;
    watcher->add(qintptr(socket), [tunnel = q](bool readable, bool writable) {
        // Either signal's slot may delete the tunnel.
        QPointer<ProxyTunnel> alive(tunnel);
        if (readable)
            Q_EMIT tunnel->readyRead();
        if (writable && alive)
            Q_EMIT tunnel->writable();
    });
    post(&ProxyTunnel::opened);
}

void ProxyTunnel::Private::judge(CURLcode result)
{
    const QString text = QString::fromLatin1(curlError[0] ? curlError : curl_easy_strerror(result));
    long proxyError = 0;
    long connectCode = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxyError) != CURLE_OK)
        proxyError = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode) != CURLE_OK)
        connectCode = 0;
    Error error = Error::Transfer;
    switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        error = Error::Lookup;
        break;
    case CURLE_COULDNT_CONNECT:
        error = Error::Refused;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        error = Error::ConnectTimeout;
        break;
    case CURLE_PROXY:
        error = socksError(proxyError);
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        error = Error::ProxyError;
        break;
    default:
        break;
    }
    // An HTTP proxy's answer to CONNECT: credentials, or the target.
    if (isHttpKind(kind) && connectCode != 0 && (connectCode < 200 || connectCode > 299))
        error = connectCode == 407 || connectCode == 401 ? Error::ProxyAuth : Error::TargetRefused;
    fail(error, text);
}

void ProxyTunnel::Private::fail(Error error, const QString &text)
{
    const bool wasOpen = open;
    end();
    q->error_ = error;
    q->errorString_ = text;
    if (!wasOpen)
        post(&ProxyTunnel::failed);
}

void ProxyTunnel::Private::unwatch()
{
    if (watched) {
        // A socket of our own is closed right after: closing takes it out
        // of the watcher's set.
        if (raw)
            watcher->removeClosing(qintptr(socket));
        else
            watcher->remove(qintptr(socket));
    }
    watched = false;
}

void ProxyTunnel::Private::end()
{
    open = false;
    unwatch();
    if (raw) {
        rawTimer.stop();
        rawConnect.reset();
        raw = false;
    }
    if (easy) {
        multi->remove(easy);
        curl_easy_cleanup(easy);
        easy = nullptr;
    }
    socket = CURL_SOCKET_BAD;
}

void ProxyTunnel::Private::post(void (ProxyTunnel::*signal)())
{
    QMetaObject::invokeMethod(
        q,
        [tunnel = q, signal] {
            Q_EMIT(tunnel->*signal)
            ();
        },
        Qt::QueuedConnection);
}

int ProxyTunnel::Private::closeSocketCallback(void *self, curl_socket_t socket)
{
    auto *d = static_cast<Private *>(self);
    d->multi->forget(socket);
    if (socket == d->socket)
        d->unwatch();
    return closeCurlSocket(socket);
}

ProxyTunnel::ProxyTunnel(std::shared_ptr<CurlMulti> multi, std::shared_ptr<SocketWatcher> watcher, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, multi ? std::move(multi) : newMulti(),
                                  watcher ? std::move(watcher) : std::make_shared<SocketWatcher>()))
{
}

ProxyTunnel::~ProxyTunnel() = default;

void ProxyTunnel::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->rawTimer.timerId())
        return QObject::timerEvent(event);
    d->rawTimer.stop();
    d->fail(Error::ConnectTimeout, QStringLiteral("Timed out"));
}

std::shared_ptr<CurlMulti> ProxyTunnel::newMulti()
{
    return std::make_shared<CurlMulti>();
}

void ProxyTunnel::open(const ProxyEntry &proxy, const QByteArray &targetHost, quint16 targetPort, Mode mode)
{
    d->end();
    error_ = Error::None;
    errorString_.clear();
    connectMs_ = 0;
    d->proxyCaFile = QFile::encodeName(proxyCaFile_);
    d->start(proxy, targetHost, targetPort, mode);
}

bool ProxyTunnel::isOpen() const
{
    return d->open;
}

void ProxyTunnel::close()
{
    d->end();
}

void ProxyTunnel::closeFinished()
{
#if !defined(Q_OS_WIN)
    if (d->open && d->raw) {
        char byte;
        ssize_t got;
        do
            got = ::recv(d->socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        while (got < 0 && errno == EINTR);
        if (got == 0) {
            const linger reset{1, 0};
            setsockopt(d->socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
    }
#endif
    d->end();
}

qint64 ProxyTunnel::read(char *data, qint64 size)
{
    if (!d->open)
        return -1;
#if !defined(Q_OS_WIN)
    if (d->raw) {
        ssize_t got;
        do
            got = ::recv(d->socket, data, size_t(size), 0);
        while (got < 0 && errno == EINTR);
        if (got > 0)
            return qint64(got);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            d->watcher->wantRead(qintptr(d->socket));
            return 0;
        }
        const QString text = got == 0 ? QStringLiteral("Closed") : QString::fromLocal8Bit(std::strerror(errno));
        d->fail(got == 0 ? Error::Closed : Error::Transfer, text);
        return -1;
    }
#endif
    size_t got = 0;
    const CURLcode code = curl_easy_recv(d->easy, data, size_t(size), &got);
    if (code == CURLE_AGAIN) {
        d->watcher->wantRead(qintptr(d->socket));
        return 0;
    }
    if (code != CURLE_OK || got == 0) {
        const Error why = code == CURLE_OK ? Error::Closed : Error::Transfer;
        d->fail(why, code == CURLE_OK ? QStringLiteral("Closed") : QString::fromLatin1(curl_easy_strerror(code)));
        return -1;
    }
    return qint64(got);
}

bool ProxyTunnel::notifyWhenReadable()
{
    if (!d->open || !d->raw)
        return false;
    d->watcher->wantRead(qintptr(d->socket));
    return true;
}

qint64 ProxyTunnel::write(const char *data, qint64 size)
{
    if (!d->open)
        return -1;
#if !defined(Q_OS_WIN)
    if (d->raw) {
        // As libcurl does, small writes go out at once (TCP_NODELAY); set
        // from the second write on, since the first goes out at once anyway
        // (nothing waits for an acknowledgement), and most requests are one.
        if (d->rawWrites < 2 && ++d->rawWrites == 2) {
            const int on = 1;
            setsockopt(d->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        ssize_t sent;
        do
            sent = ::send(d->socket, data, size_t(size), MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            d->fail(Error::Transfer, QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
        if (sent < size)
            d->watcher->wantWrite(qintptr(d->socket));
        return sent < 0 ? 0 : qint64(sent);
    }
#endif
    size_t sent = 0;
    const CURLcode code = curl_easy_send(d->easy, data, size_t(size), &sent);
    if (code == CURLE_AGAIN) {
        d->watcher->wantWrite(qintptr(d->socket));
        return 0;
    }
    if (code != CURLE_OK) {
        d->fail(Error::Transfer, QString::fromLatin1(curl_easy_strerror(code)));
        return -1;
    }
    if (qint64(sent) < size)
        d->watcher->wantWrite(qintptr(d->socket));
    return qint64(sent);
}

QByteArray ProxyTunnel::errorName(Error error)
{
    switch (error) {
    case Error::None:
        return "none";
    case Error::BadEntry:
        return "bad-entry";
    case Error::Lookup:
        return "lookup";
    case Error::Refused:
        return "refused";
    case Error::ConnectTimeout:
        return "timeout";
    case Error::ProxyAuth:
        return "proxy-auth";
    case Error::ProxyError:
        return "proxy-error";
    case Error::TargetRefused:
        return "target-refused";
    case Error::Closed:
        return "closed";
    case Error::Transfer:
        return "transfer";
    }
    return "transfer";
}

} // namespace vandrel
