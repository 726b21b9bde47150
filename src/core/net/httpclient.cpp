#include "core/net/httpclient.h"

#include "core/net/curlmulti.h"
#include "core/net/curlproxy.h"
#include "core/net/tcpconnect.h"
#include "core/net/urlparts.h"
#include "core/system/platform.h"

#include <QFile>
#include <QList>
#include <QVarLengthArray>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vandrel {

namespace {

// What happened during a fetch, in order, waiting to be emitted from the
// event loop.
enum class Event { HostResolved, Connected, Disconnected, Finished };

HttpClient::Error errorFor(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return HttpClient::Error::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpClient::Error::Lookup;
    case CURLE_COULDNT_CONNECT:
        return HttpClient::Error::Connect;
    case CURLE_URL_MALFORMAT:
        return HttpClient::Error::BadUrl;
    case CURLE_PROXY:
        return HttpClient::Error::ProxyError;
    default:
        return HttpClient::Error::Transfer;
    }
}

// What libcurl's account of a SOCKS failure (CURLINFO_PROXY_ERROR) says.
// Errors of this machine's own limits or network, whatever the peer: out of
// descriptors, ports, buffers or memory, or no route at all.
bool isLocalErrno(int number)
{
    switch (number) {
    case EMFILE:
    case ENFILE:
    case EADDRNOTAVAIL:
    case EADDRINUSE:
    case ENOBUFS:
    case ENOMEM:
    case ENETUNREACH:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

HttpClient::Error socksErrorFor(long proxyError)
{
    switch (proxyError) {
    case CURLPX_NO_AUTH:       // the server wants a method we did not offer: credentials
    case CURLPX_USER_REJECTED: // it refused the user name and password
        return HttpClient::Error::ProxyAuth;
    case CURLPX_RESOLVE_HOST: // our own lookup of the URL's host, for SOCKS4 and SOCKS5
        return HttpClient::Error::Lookup;
    default:
        return HttpClient::Error::ProxyError;
    }
}

bool isHttpKind(ProxyKind kind)
{
    return kind == ProxyKind::Http || kind == ProxyKind::Https;
}

bool isRedirect(int status)
{
    return status >= 300 && status <= 399;
}

// A reply that is no HTTP, or none at all: libcurl takes stray bytes for
// HTTP/0.9, which it refuses; a peer that closes at once ends the transfer
// in one of three ways, by when the close reaches the request.
bool isNoHttpReply(CURLcode code)
{
    return code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_GOT_NOTHING
        || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
}

// A certificate that did not pass the check, or a CA file that cannot be used.
bool isCertificateFailure(CURLcode code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_ISSUER_ERROR
        || code == CURLE_SSL_CRL_BADFILE;
}

} // namespace

class HttpClient::Private final : public CurlTransfer
{
public:
    Private(HttpClient *client, std::shared_ptr<CurlMulti> sharedMulti);
    ~Private();

    void curlSocketActive(curl_socket_t socket) override;
    void curlSocketReleased(curl_socket_t socket) override { socketReleased(socket); }
    void curlDone(CURLcode result) override { finish(result); }
    void curlFailed(CURLMcode code) override;
    void curlExpired() override;
    void curlPosted() override { emitQueued(); }
    void curlOwnSocketReady(curl_socket_t socket, int events) override;

    void start(const QString &url);
    bool connectFirst(const ProxyEntry &entry);
    void firstHopDone();
    QString failureText() const;
    void startCurl();
    void cancel();
    void fail(Error code, const QString &text);
    void giveUp(Error code, const QString &text);
    void finish(CURLcode code);
    void timedOut(bool connecting);
    void beginClock();
    void armDeadline();
    bool connectPhaseOver() const;
    void recordReply();
    int osErrno() const;
    void judgeProxyFailure(CURLcode code);
    void queue(Event event);
    void emitQueued();
    void checkConnection(qsizetype index);
    qsizetype findSocket(curl_socket_t socket) const;
    void socketReleased(curl_socket_t socket);
    void endTransfer();

    static size_t writeCallback(char *data, size_t size, size_t count, void *self);
    static size_t headerCallback(char *data, size_t size, size_t count, void *self);
    static int resolverStartCallback(void *, void *, void *self);
    static curl_socket_t openSocketCallback(void *self, curlsocktype purpose, curl_sockaddr *address);
    static int socketOptionCallback(void *self, curl_socket_t socket, curlsocktype purpose);
    static int closeSocketCallback(void *self, curl_socket_t socket);

    struct Socket
    {
        curl_socket_t socket;
        bool connected;
    };

    HttpClient *q;
    std::shared_ptr<CurlMulti> multi;
    CURL *easy = nullptr;

    std::optional<ProxyEntry> proxyEntry; // none: straight to the URL's host
    QByteArray caFile;
    QByteArray proxyCaFile;
    QByteArray accept;
    bool tunnelAlways = false; // http:// through a CONNECT tunnel too
    IpFamily ipFamily = IpFamily::Any;
    int redirectLimit = MaxRedirects;
    bool compressed = false;
    curl_slist *headers = nullptr; // the transfer's own header lines
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds timeout{0};
    qsizetype maxBodySize = MaxBodySize;
    CurlMulti::Clock::time_point began; // when libcurl began the fetch, for its limits
    bool clockStarted = false;          // began is libcurl's first callback, no longer get()

    bool running = false;    // from get() until finished() is emitted
    bool quiet = false;      // being destroyed: callbacks record nothing
    bool emitPosted = false; // emitQueued() is on its way
    QByteArray proxyHost;    // as handed to libcurl; empty without a proxy
    ProxyKind proxyKind = ProxyKind::Http;
    int resolverStarts = 0;           // with a proxy, since get()
    bool targetLookupPending = false; // the URL's host is being looked up by us for a SOCKS proxy
    bool https = false;               // the URL asked for
    bool lookupPending = false;       // a name lookup started, no socket since
    bool bodyTooLarge = false;
    QByteArray urlBytes; // of the fetch, as libcurl takes it
    // The connection to a proxy given by its address is made here, and only
    // once it is made does libcurl take it over: a proxy that refuses or
    // never answers costs no transfer of libcurl's.
    TcpConnect firstHop;
    std::chrono::milliseconds firstHopFailedAfter{-1}; // when it failed, for failureText()
    QByteArray firstHopHost;                           // the proxy it failed to reach, for failureText()
    int firstHopPort = 0;
    bool connectingFirst = false;           // waiting for firstHop, no handle yet
    curl_socket_t handed = CURL_SOCKET_BAD; // given to libcurl, its socket-option callback not yet seen
    QList<Socket> sockets;                  // opened by libcurl (or by firstHop) and not known closed
    QVarLengthArray<Event, 6> events;
    char curlError[CURL_ERROR_SIZE] = {};

    Error error = Error::None;
    QString errorString;
    QString remoteAddress;
    int statusCode = 0;
    bool localFault = false;
    QByteArray body;
    QList<QByteArray> replyHeaders; // of the last reply that came
    qsizetype replyHeaderBytes = 0;
};

HttpClient::Private::Private(HttpClient *client, std::shared_ptr<CurlMulti> sharedMulti)
    : q(client)
    , multi(sharedMulti ? std::move(sharedMulti) : std::make_shared<CurlMulti>())
{
}

// Quietly: nothing is queued any more. The multi handle goes with its last
// user.
HttpClient::Private::~Private()
{
    quiet = true;
    endTransfer();
    multi->unpost(this, emitPosted);
}

void HttpClient::Private::start(const QString &url)
{
    cancel();
    error = Error::None;
    errorString.clear();
    remoteAddress.clear();
    statusCode = 0;
    localFault = false;
    body.clear();
    replyHeaders.clear();
    replyHeaderBytes = 0;
    bodyTooLarge = false;
    lookupPending = false;
    targetLookupPending = false;
    resolverStarts = 0;
    curlError[0] = '\0';
    firstHopFailedAfter = std::chrono::milliseconds(-1);
    clockStarted = false;
    running = true;

    if (url.isEmpty())
        return fail(Error::EmptyUrl, QStringLiteral("The URL is empty"));
    // Text in this program stands one character for one byte.
    const bool latin1 = std::all_of(url.cbegin(), url.cend(), [](QChar c) { return c.unicode() <= 0xff; });
    urlBytes = url.toLatin1();
    if (!latin1 || httpUrlHost(urlBytes).isEmpty())
        return fail(Error::BadUrl, QStringLiteral("Not an http:// or https:// URL"));
    https =
        QByteArrayView(urlBytes).first(std::min<qsizetype>(6, urlBytes.size())).compare("https:", Qt::CaseInsensitive)
        == 0;
    proxyHost.clear();
    if (proxyEntry) {
        proxyHost = proxyEntry->hostForCurl();
        proxyKind = proxyEntry->kind;
        if (connectFirst(*proxyEntry))
            return;
    }
    startCurl();
}

// Begins the connection to a proxy given by its address; false, with
// nothing begun, when libcurl is to make it (a name, or no socket to be had).
bool HttpClient::Private::connectFirst(const ProxyEntry &entry)
{
    switch (firstHop.start(entry.host, quint16(entry.port))) {
    case TcpConnect::State::None:
    case TcpConnect::State::Connected: // not from start()
        return false;
    case TcpConnect::State::Connecting:
        if (!multi->watchConnect(firstHop.socket(), this)) {
            firstHop.reset();
            return false;
        }
        connectingFirst = true;
        beginClock();
        return true;
    case TcpConnect::State::Failed:
        beginClock();
        firstHopDone();
        return true;
    }
    return false;
}

void HttpClient::Private::curlOwnSocketReady(curl_socket_t socket, int ready)
{
    if (!connectingFirst || socket != firstHop.socket()
        || firstHop.finish(ready == CURL_CSELECT_OUT) == TcpConnect::State::Connecting)
        return;
    // A socket that failed is closed at once.
    if (firstHop.state() == TcpConnect::State::Connected)
        multi->handOver(socket);
    else
        multi->forgetClosing(socket);
    connectingFirst = false;
    firstHopDone();
}

// The connection to the proxy is made, and goes on to libcurl; or it failed,
// which ends the fetch as libcurl's own connect would have.
void HttpClient::Private::firstHopDone()
{
    if (firstHop.state() == TcpConnect::State::Connected) {
        sockets.append({firstHop.socket(), true});
        queue(Event::Connected);
        startCurl();
        return;
    }
    firstHopFailedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(CurlMulti::Clock::now() - began);
    firstHopHost = proxyEntry->host;
    firstHopPort = proxyEntry->port;
    localFault = isLocalErrno(firstHop.errorNumber());
    firstHop.reset();
    multi->setDeadline(this, CurlMulti::Clock::time_point::max());
    // Its text, libcurl's for a failed connect, is made when asked for:
    // most refused proxies are never asked about it.
    fail(Error::Connect, QString());
}

QString HttpClient::Private::failureText() const
{
    if (!errorString.isEmpty() || error != Error::Connect || firstHopFailedAfter.count() < 0)
        return errorString;
    return QStringLiteral("Failed to connect to %1 port %2 after %3 ms: %4")
        .arg(QString::fromLatin1(firstHopHost))
        .arg(firstHopPort)
        .arg(firstHopFailedAfter.count())
        .arg(QString::fromLatin1(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
}

// Hands the fetch to libcurl: with the connection to the proxy already made,
// or from the start.
void HttpClient::Private::startCurl()
{
    const std::optional<ProxyEntry> &entry = proxyEntry;
    easy = multi->takeEasy();
    if (!easy)
        return giveUp(Error::Transfer, QStringLiteral("Out of memory"));
    curl_easy_setopt(easy, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, redirectLimit > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(redirectLimit));
    // "" offers every coding this libcurl was built to decode.
    if (compressed) {
        if (const CURLcode code = curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""); code != CURLE_OK) {
            curl_easy_cleanup(easy);
            easy = nullptr;
            return giveUp(Error::Transfer,
                          QStringLiteral("Cannot accept compressed transfers: %1")
                              .arg(QString::fromLatin1(curl_easy_strerror(code))));
        }
    }
    // One connection per fetch, closed when it ends, so every connection
    // reports its close; and a fresh lookup for every connection.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    // The limits are the multi handle's deadlines, not libcurl's own: libcurl
    // would give up a transfer whose answer is waiting unread behind others.
    // Its connect phase would otherwise end after 300 s.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(INT_MAX));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
    // A body announced larger than kept ends before any of it comes.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBodySize));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (ipFamily != IpFamily::Any
        && curl_easy_setopt(easy, CURLOPT_IPRESOLVE,
                            long(ipFamily == IpFamily::V4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6))
            != CURLE_OK) {
        curl_easy_cleanup(easy);
        easy = nullptr;
        return giveUp(Error::Transfer, QStringLiteral("libcurl does not take the address family"));
    }
    if (!entry) {
        // An empty proxy switches off http_proxy, ALL_PROXY and the like.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    } else {
        // The kind by CURLOPT_PROXYTYPE, never a scheme; NO_PROXY cannot
        // send some hosts around it.
        const CurlProxySettings settings = curlProxySettings(*entry);
        bool set = applyCurlProxySettings(easy, settings, proxyCaFile);
        if (settings.tls && proxyCaFile.isEmpty()) {
            set = curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 0L) == CURLE_OK && set;
            set = curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 0L) == CURLE_OK && set;
        }
        if (tunnelAlways && isHttpKind(entry->kind))
            set = curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK && set;
        if (!set) {
            curl_easy_cleanup(easy);
            easy = nullptr;
            return giveUp(Error::Transfer, QStringLiteral("libcurl does not take the proxy's settings"));
        }
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Private::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Private::headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &Private::resolverStartCallback);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, this);
    if (firstHop.socket() != CURL_SOCKET_BAD) {
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Private::openSocketCallback);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        // Every connection goes to the proxy's one address, so libcurl never
        // has a second address family to try after its 200 ms; 7.88 leaves
        // that timer set once connected, and would wake the transfer for
        // nothing.
        if (const CURLcode code = curl_easy_setopt(easy, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, long(INT_MAX));
            code != CURLE_OK) {
            multi->giveBack(easy);
            easy = nullptr;
            return giveUp(Error::Transfer,
                          QStringLiteral("libcurl does not take the connection's settings: %1")
                              .arg(QString::fromLatin1(curl_easy_strerror(code))));
        }
    }
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Private::socketOptionCallback);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Private::closeSocketCallback);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (!caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    if (!accept.isEmpty()) {
        headers = curl_slist_append(nullptr, QByteArray("Accept: " + accept).constData());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_HEADEROPT, long(CURLHEADER_SEPARATE));
    }
    if (const CURLMcode code = multi->add(easy, this); code != CURLM_OK) {
        multi->giveBack(easy);
        easy = nullptr;
        return giveUp(
            Error::Transfer,
            QStringLiteral("Cannot start the transfer: %1").arg(QString::fromLatin1(curl_multi_strerror(code))));
    }
    // From now, until libcurl begins the fetch and the clock starts again.
    if (!clockStarted)
        began = CurlMulti::Clock::now();
    armDeadline();
}

// The limits count from libcurl's first work on the fetch (its lookup, or
// its first socket): time spent waiting for the loop to get to it is not the
// fetch's own.
void HttpClient::Private::beginClock()
{
    if (clockStarted)
        return;
    clockStarted = true;
    began = CurlMulti::Clock::now();
    armDeadline();
}

// The next limit the fetch must keep: the connect time-out while the
// connection is not made, then the whole time-out.
void HttpClient::Private::armDeadline()
{
    auto when = CurlMulti::Clock::time_point::max();
    if (timeout.count() > 0)
        when = began + timeout;
    if (connectTimeout.count() > 0 && !connectPhaseOver())
        when = std::min(when, began + connectTimeout);
    multi->setDeadline(this, when);
}

// Whether libcurl's connect phase is over: the connection, any tunnel and
// proxy handshake and TLS are done, and the request is on its way.
bool HttpClient::Private::connectPhaseOver() const
{
    curl_off_t pretransfer = 0;
    return easy && curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
}

void HttpClient::Private::curlExpired()
{
    if (!easy && !connectingFirst)
        return;
    const auto now = CurlMulti::Clock::now();
    const bool wholeOver = timeout.count() > 0 && now >= began + timeout;
    const bool connecting = !connectPhaseOver();
    if (!wholeOver && !connecting) {
        // The connect time-out passed with the connection made: on to the
        // whole time-out.
        armDeadline();
        return;
    }
    timedOut(connecting && !wholeOver);
}

void HttpClient::Private::timedOut(bool connecting)
{
    recordReply();
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(CurlMulti::Clock::now() - began);
    error = connecting ? Error::ConnectTimeout : Error::Timeout;
    errorString = connecting ? QStringLiteral("Connection timed out after %1 milliseconds").arg(spent.count())
                             : QStringLiteral("Operation timed out after %1 milliseconds with %2 bytes received")
                                   .arg(spent.count())
                                   .arg(body.size());
    // What a lookup of ours for a SOCKS proxy came to stays untold: the
    // proxy never answered.
    targetLookupPending = false;
    endTransfer();
    queue(Event::Finished);
}

// Drops the transfer in progress, if any, and all it had not yet reported.
void HttpClient::Private::cancel()
{
    endTransfer();
    events.clear();
    running = false;
}

// Takes the transfer out of libcurl, which closes its connection (none is
// kept for reuse).
void HttpClient::Private::endTransfer()
{
    if (easy) {
        multi->remove(easy);
        multi->giveBack(easy);
        easy = nullptr;
    }
    // A connection of ours that libcurl has not taken (yet) is ours to close.
    if (firstHop.socket() != CURL_SOCKET_BAD)
        multi->forgetClosing(firstHop.socket());
    firstHop.reset();
    multi->setDeadline(this, CurlMulti::Clock::time_point::max());
    connectingFirst = false;
    handed = CURL_SOCKET_BAD;
    curl_slist_free_all(headers);
    headers = nullptr;
    // libcurl 7.88 closes a socket it still counts as connecting without the
    // close callback, even if the connection was made meanwhile. Pinned by
    // tst_httpclient, slotsMayEndTheClient("abort on connect").
    for (const Socket &s : std::as_const(sockets)) {
        if (s.connected)
            queue(Event::Disconnected);
    }
    sockets.clear();
}

// Ends a fetch that could not be handed to libcurl; a connection already
// made to the proxy is closed.
void HttpClient::Private::giveUp(Error code, const QString &text)
{
    endTransfer();
    fail(code, text);
}

void HttpClient::Private::fail(Error code, const QString &text)
{
    error = code;
    errorString = text;
    queue(Event::Finished);
}

void HttpClient::Private::finish(CURLcode code)
{
    if (!easy)
        return;
    recordReply();
    localFault = code == CURLE_OUT_OF_MEMORY || (code != CURLE_OK && isLocalErrno(osErrno()));
    if ((code == CURLE_WRITE_ERROR && bodyTooLarge) || code == CURLE_FILESIZE_EXCEEDED) {
        error = Error::TooLarge;
        errorString = QStringLiteral("The body is larger than %1 bytes").arg(maxBodySize);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        // Which limit it was: the connect time-out while no connection (or
        // tunnel) was up yet and the whole time had not passed.
        // The connect phase ends with the connection made, for https once
        // the tunnel and TLS are up as well.
        curl_off_t tcp = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &tcp);
        curl_off_t tls = 0;
        curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls);
        curl_off_t total = 0;
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
        const bool connecting = tcp == 0 || (https && tls == 0);
        const bool wholeTimeOver = timeout.count() > 0 && total / 1000 >= timeout.count();
        error = connectTimeout.count() > 0 && connecting && !wholeTimeOver ? Error::ConnectTimeout : Error::Timeout;
        errorString = QString::fromLatin1(curlError[0] ? curlError : curl_easy_strerror(code));
    } else {
        error = errorFor(code);
        errorString =
            code == CURLE_OK ? QString() : QString::fromLatin1(curlError[0] ? curlError : curl_easy_strerror(code));
        // A redirect libcurl would not follow: to file://, ftp://, gopher://
        // and the like, or to a Location that is no URL. The page sent it,
        // whatever the URL and the proxy were.
        if ((code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) && isRedirect(statusCode))
            error = Error::Redirect;
        else if (!proxyHost.isEmpty())
            judgeProxyFailure(code);
    }
    // A lookup of ours that a SOCKS proxy's answer followed succeeded.
    if (targetLookupPending && error != Error::Lookup)
        queue(Event::HostResolved);
    targetLookupPending = false;
    endTransfer();
    queue(Event::Finished);
}

// The system's error of the transfer's last failed call, 0 when none.
int HttpClient::Private::osErrno() const
{
    long number = 0;
    return curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &number) == CURLE_OK ? int(number) : 0;
}

// The status code and the address connected to, as far as they came.
void HttpClient::Private::recordReply()
{
    if (!easy)
        return;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    statusCode = int(status);
    char *address = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address)
        remoteAddress = QString::fromLatin1(address);
}

// What a failure through a proxy says about the proxy.
void HttpClient::Private::judgeProxyFailure(CURLcode code)
{
    if (code == CURLE_PROXY) {
        long proxyError = 0;
        curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxyError);
        error = socksErrorFor(proxyError);
        return;
    }
    long tunnel = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (!isHttpKind(proxyKind)) {
        // The SOCKS handshake went well (its failures are CURLE_PROXY), and
        // then no HTTP came: the proxy speaks none of what it should.
        if (statusCode == 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY))
            error = Error::ProxyError;
        return;
    }
    // TLS to the proxy comes before any tunnel or reply: a certificate
    // failure then is the proxy's own (checked only with a CA file).
    if (proxyKind == ProxyKind::Https && tunnel == 0 && statusCode == 0 && isCertificateFailure(code)) {
        error = Error::ProxyTls;
        return;
    }
    if (code == CURLE_OK && statusCode == 407) {
        // The proxy's own answer: it wants credentials, or other ones.
        error = Error::ProxyAuth;
        errorString = QStringLiteral("The proxy wants credentials (407)");
    } else if (error == Error::Transfer && (tunnel == 407 || tunnel == 401)) {
        // ... the same for a tunnel; some proxies say 401 to wrong ones.
        error = Error::ProxyAuth;
        errorString = QStringLiteral("The proxy refused the tunnel without credentials (%1)").arg(tunnel);
    } else if (error == Error::Transfer && tunnel != 0 && (tunnel < 200 || tunnel > 299)) {
        error = Error::ProxyError; // it would not open its tunnel
    } else if (statusCode == 0 && tunnel == 0 && isNoHttpReply(code)) {
        // No HTTP reply at all, or bytes that are none: the "proxy" speaks
        // something else (SOCKS, say), or closed at once, whenever the close
        // met the request.
        error = Error::ProxyError;
    }
}

void HttpClient::Private::queue(Event event)
{
    if (quiet)
        return;
    events.append(event);
    if (!emitPosted) {
        emitPosted = true;
        multi->post(this);
    }
}

void HttpClient::Private::emitQueued()
{
    emitPosted = false;
    // A slot may delete the client, and with it the last hold on the multi
    // handle, which is kept until this returns.
    const std::shared_ptr<CurlMulti> keep = multi;
    while (!events.isEmpty()) {
        const Event event = events.front();
        events.remove(0);
        switch (event) {
        case Event::HostResolved:
            Q_EMIT q->hostResolved();
            break;
        case Event::Connected:
            Q_EMIT q->connected();
            break;
        case Event::Disconnected:
            Q_EMIT q->disconnected();
            break;
        case Event::Finished:
            running = false;
            Q_EMIT q->finished();
            break;
        }
        if (keep->toldIsGone())
            return;
    }
}

// A socket whose connect has completed counts as a connection from then on.
void HttpClient::Private::checkConnection(qsizetype index)
{
    Socket &s = sockets[index];
    if (!s.connected && curlSocketIsConnected(s.socket)) {
        s.connected = true;
        queue(Event::Connected);
    }
}

void HttpClient::Private::curlSocketActive(curl_socket_t socket)
{
    if (const qsizetype i = findSocket(socket); i >= 0)
        checkConnection(i);
}

void HttpClient::Private::curlFailed(CURLMcode code)
{
    if (!easy)
        return;
    const QString text = QString::fromLatin1(curl_multi_strerror(code));
    endTransfer();
    fail(Error::Transfer, text);
}

qsizetype HttpClient::Private::findSocket(curl_socket_t socket) const
{
    for (qsizetype i = 0; i < sockets.size(); ++i) {
        if (sockets[i].socket == socket)
            return i;
    }
    return -1;
}

// libcurl stops watching a socket before it closes it. An attempt that never
// connected is forgotten now, so that its descriptor number is not mistaken
// for a connection once something else reuses it.
void HttpClient::Private::socketReleased(curl_socket_t socket)
{
    const qsizetype i = findSocket(socket);
    if (i < 0 || sockets[i].connected)
        return;
    if (curlSocketIsConnected(socket)) {
        sockets[i].connected = true;
        queue(Event::Connected);
    } else {
        sockets.removeAt(i);
    }
}

size_t HttpClient::Private::writeCallback(char *data, size_t size, size_t count, void *self)
{
    auto *d = static_cast<Private *>(self);
    // A page came through: the lookup that went before it succeeded.
    if (d->targetLookupPending) {
        d->targetLookupPending = false;
        d->queue(Event::HostResolved);
    }
    const size_t bytes = size * count;
    if (bytes > size_t(d->maxBodySize - d->body.size())) {
        d->bodyTooLarge = true;
        return CURL_WRITEFUNC_ERROR; // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    // Grown as QByteArray would, but never past the most that is kept, so
    // that a client holds at most maxBodySize bytes of body.
    const qsizetype needed = d->body.size() + qsizetype(bytes);
    if (needed > d->body.capacity())
        d->body.reserve(std::min(d->maxBodySize, std::max(needed, 2 * d->body.capacity())));
    d->body.append(data, qsizetype(bytes));
    return bytes;
}

// libcurl hands over the header lines of every reply, the proxy's answer to
// CONNECT and the redirects' included: a status line starts them afresh.
size_t HttpClient::Private::headerCallback(char *data, size_t size, size_t count, void *self)
{
    auto *d = static_cast<Private *>(self);
    const size_t bytes = size * count;
    QByteArrayView line(data, qsizetype(bytes));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        d->replyHeaders.clear();
        d->replyHeaderBytes = 0;
    } else if (!line.isEmpty() && d->replyHeaderBytes + line.size() <= MaxHeaderSize) {
        d->replyHeaders.append(line.toByteArray());
        d->replyHeaderBytes += line.size();
    }
    return bytes;
}

int HttpClient::Private::resolverStartCallback(void *, void *, void *self)
{
    auto *d = static_cast<Private *>(self);
    d->beginClock();
    // A lookup of ours for a SOCKS proxy that the connection went on after.
    if (d->targetLookupPending) {
        d->targetLookupPending = false;
        d->queue(Event::HostResolved);
    }
    // libcurl calls this for numeric addresses too; only a name is looked
    // up. With a proxy it resolves the proxy's host for every connection,
    // and for SOCKS4 and SOCKS5 then the URL's host, which it hands the
    // proxy as an address: every second call. Pinned by tst_proxyservers,
    // whoLooksUpTheName.
    const bool target = d->proxyHost.isEmpty() || (looksUpTargetLocally(d->proxyKind) && ++d->resolverStarts % 2 == 0);
    QByteArray host = d->proxyHost;
    if (target) {
        char *url = nullptr;
        curl_easy_getinfo(d->easy, CURLINFO_EFFECTIVE_URL, &url);
        host = httpUrlHost(QByteArray(url ? url : ""));
    }
    const bool name = !host.isEmpty() && !isNumericHost(host);
    if (target && !d->proxyHost.isEmpty()) {
        // No socket follows it: its success shows in what comes next.
        d->targetLookupPending = name;
    } else {
        d->lookupPending = name;
    }
    return 0;
}

// The connection made to the proxy, when libcurl asks for one to that
// address; any other (after a redirect, say) libcurl's own way.
curl_socket_t HttpClient::Private::openSocketCallback(void *self, curlsocktype purpose, curl_sockaddr *address)
{
    auto *d = static_cast<Private *>(self);
    if (purpose == CURLSOCKTYPE_IPCXN && d->firstHop.state() == TcpConnect::State::Connected
        && d->firstHop.socket() != CURL_SOCKET_BAD && d->firstHop.isAddressOf(*address)) {
        // From now libcurl closes it, through closeSocketCallback.
        d->handed = d->firstHop.release();
        return d->handed;
    }
    return openCurlSocket(address->family, address->socktype, address->protocol);
}

int HttpClient::Private::socketOptionCallback(void *self, curl_socket_t socket, curlsocktype)
{
    auto *d = static_cast<Private *>(self);
    if (socket == d->handed) {
        d->handed = CURL_SOCKET_BAD;
        return CURL_SOCKOPT_ALREADY_CONNECTED;
    }
    d->beginClock();
    // The first socket after a lookup shows that the lookup succeeded.
    if (d->lookupPending) {
        d->lookupPending = false;
        d->queue(Event::HostResolved);
    }
    // The same descriptor again: the socket it was has been closed.
    const qsizetype stale = d->findSocket(socket);
    if (stale >= 0) {
        if (d->sockets[stale].connected)
            d->queue(Event::Disconnected);
        d->sockets.removeAt(stale);
    }
    d->sockets.append({socket, false});

    return CURL_SOCKOPT_OK;
}

int HttpClient::Private::closeSocketCallback(void *self, curl_socket_t socket)
{
    auto *d = static_cast<Private *>(self);
    d->multi->forgetClosing(socket);
    const qsizetype i = d->quiet ? -1 : d->findSocket(socket);
    if (i >= 0) {
        // A connection may be made and closed within one call into libcurl.
        if (d->sockets[i].connected || curlSocketIsConnected(socket)) {
            if (!d->sockets[i].connected)
                d->queue(Event::Connected);
            d->queue(Event::Disconnected);
        }
        d->sockets.removeAt(i);
    }
    return closeCurlSocket(socket);
}

HttpClient::HttpClient(QObject *parent)
    : HttpClient(nullptr, parent)
{
}

HttpClient::HttpClient(std::shared_ptr<CurlMulti> multi, QObject *parent)
    : QObject(parent)
{
    d = std::make_unique<Private>(this, std::move(multi));
}

HttpClient::~HttpClient() = default;

void HttpClient::setProxy(const ProxyEntry &proxy)
{
    d->proxyEntry = proxy;
}

void HttpClient::clearProxy()
{
    d->proxyEntry.reset();
}

void HttpClient::setProxyCaCertificateFile(const QString &path)
{
    d->proxyCaFile = QFile::encodeName(path);
}

void HttpClient::setCaCertificateFile(const QString &path)
{
    d->caFile = QFile::encodeName(path);
}

void HttpClient::setIpFamily(IpFamily family)
{
    d->ipFamily = family;
}

void HttpClient::setTunnel(bool tunnel)
{
    d->tunnelAlways = tunnel;
}

void HttpClient::setAccept(const QByteArray &mediaRanges)
{
    d->accept = mediaRanges;
}

void HttpClient::setRedirectLimit(int redirects)
{
    d->redirectLimit = std::max(redirects, 0);
}

void HttpClient::setCompressedTransfers(bool accept)
{
    d->compressed = accept;
}

void HttpClient::setConnectTimeout(std::chrono::milliseconds connect)
{
    d->connectTimeout = connect;
}

void HttpClient::setTimeout(std::chrono::milliseconds whole)
{
    d->timeout = whole;
}

void HttpClient::setMaxBodySize(qsizetype bytes)
{
    d->maxBodySize = std::clamp<qsizetype>(bytes, 0, MaxBodySize);
}

qsizetype HttpClient::maxBodySize() const
{
    return d->maxBodySize;
}

void HttpClient::get(const QString &url)
{
    d->start(url);
}

void HttpClient::abort()
{
    // Once libcurl is done the outcome stands, even if not yet reported.
    if (!d->running || (!d->easy && !d->connectingFirst))
        return;
    d->recordReply();
    d->endTransfer();
    d->fail(Error::Aborted, QStringLiteral("Aborted"));
}

bool HttpClient::isRunning() const
{
    return d->running;
}

HttpClient::Error HttpClient::error() const
{
    return d->error;
}

QString HttpClient::errorString() const
{
    return d->failureText();
}

QString HttpClient::remoteAddress() const
{
    return d->remoteAddress;
}

int HttpClient::statusCode() const
{
    return d->statusCode;
}

const QByteArray &HttpClient::body() const
{
    return d->body;
}

bool HttpClient::failedLocally() const
{
    return d->localFault;
}

const QList<QByteArray> &HttpClient::headers() const
{
    return d->replyHeaders;
}

} // namespace vandrel
