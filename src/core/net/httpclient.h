#pragma once

#include "core/list/proxyentry.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace vandrel {

class CurlMulti;

// An HTTP/1.0 client for one GET at a time, on libcurl's multi interface and
// the Qt event loop of the thread it lives in: get() returns at once and the
// outcome arrives as finished(). It never blocks and starts no thread.
//
// Every signal comes from the event loop, never from inside get(), abort() or
// a setter, so a slot may call abort() or delete the client (deleteLater()).
// Deleting the client cancels its fetch quietly: no signal follows.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    enum class Error {
        None,
        EmptyUrl,       // the URL was empty
        BadUrl,         // not an http:// or https:// URL, or a proxy name that is no host name
        Lookup,         // a host name (of the URL or the proxy) could not be resolved
        Connect,        // the connection was refused or failed
        ConnectTimeout, // no connection within the connect time-out
        Timeout,        // the fetch did not end within its time-out
        ProxyError,     // the proxy refused the tunnel or gave no answer of its kind
        ProxyAuth,      // the proxy wants credentials, or other ones (407, SOCKS5 authentication)
        ProxyTls,       // an HTTPS proxy's certificate failed the check against the proxy's CA file
        Redirect,       // a redirect to a scheme other than http and https, or to no URL at all
        Aborted,        // abort() was called
        TooLarge,       // the body grew past maxBodySize()
        Transfer,       // anything else: the peer closed early, a bad reply, TLS, too many redirects
    };
    Q_ENUM(Error)

    static constexpr qsizetype MaxBodySize = 16 * 1024 * 1024;
    static constexpr int MaxRedirects = 20;
    // Header lines kept of a reply, in bytes; the ones beyond are dropped.
    static constexpr qsizetype MaxHeaderSize = 256 * 1024;

    // On a multi handle of its own ...
    explicit HttpClient(QObject *parent = nullptr);
    // ... or on one shared with other clients, which it keeps alive.
    explicit HttpClient(std::shared_ptr<CurlMulti> multi, QObject *parent = nullptr);
    ~HttpClient() override;

    // The proxy to go through, of any kind, with its credentials, as a
    // list entry gives it (parseProxyEntry); without one (the default) the
    // client connects straight to the URL's own host. Proxies from the
    // environment are never used.
    void setProxy(const ProxyEntry &proxy);
    // Straight to the URL's host again, as by default.
    void clearProxy();
    // A PEM file of certificates an HTTPS proxy's own certificate must be
    // signed by. Without one the proxy's certificate is not checked: the
    // certificates of most public HTTPS proxies are their own, and the test
    // page's certificate is checked through the proxy all the same.
    void setProxyCaCertificateFile(const QString &path);
    // A PEM file of certificates that https servers may be signed with, used
    // in place of the system's bundle (for a test server's own certificate).
    void setCaCertificateFile(const QString &path);
    // Which addresses of a host name the next get() connects to: any, or
    // IPv4 or IPv6 alone (for a fetch of each of a dual-stack host's).
    enum class IpFamily { Any, V4, V6 };
    void setIpFamily(IpFamily family);
    // Whether an http:// URL, too, goes through a CONNECT tunnel of an HTTP
    // or HTTPS proxy (for proxies that tunnel only), and not as a request
    // for the proxy to pass on. https:// always does.
    void setTunnel(bool tunnel);
    // The Accept header of the requests to the server (never to a proxy),
    // as in "application/json, */*;q=0.5"; empty for libcurl's "*/*".
    void setAccept(const QByteArray &mediaRanges);
    // Redirects the next get() follows at most (MaxRedirects unless told);
    // 0 follows none. Only ever to http:// and https://.
    void setRedirectLimit(int redirects);
    // Offer the server every content coding libcurl can undo (gzip,
    // deflate, ...); the body is the decoded one, and MaxBodySize counts it
    // decoded. Off unless told.
    void setCompressedTransfers(bool accept);

    // Limits of the next get(), 0 for none: the connection (to the proxy,
    // when there is one, and through its tunnel) must be made within
    // `connect`, the whole fetch must end within `whole`. Both count from
    // the moment libcurl begins the fetch, and a fetch is only given up once
    // whatever had arrived for it by its limit has been read: a busy event
    // loop delays fetches, it does not fail them.
    void setConnectTimeout(std::chrono::milliseconds connect);
    void setTimeout(std::chrono::milliseconds whole);
    // The most of a body that is kept (MaxBodySize unless told); a fetch
    // whose body would grow past it ends with Error::TooLarge as soon as it
    // does, so that a client never holds more.
    void setMaxBodySize(qsizetype bytes);
    qsizetype maxBodySize() const;

    // Starts an HTTP/1.0 GET of `url` (http:// or https://; through the proxy,
    // https goes by CONNECT). Redirects are followed, to http and https only,
    // at most MaxRedirects times (or the limit set). Without time-outs the fetch lasts until it
    // ends or abort() is called. A get() while a fetch is in progress
    // cancels that one first, without a signal for it.
    void get(const QString &url);
    // Cancels the fetch in progress; finished() follows with Error::Aborted.
    // Does nothing while idle.
    void abort();
    bool isRunning() const;

    // Outcome of the last fetch, valid once finished() has been emitted.
    Error error() const;
    QString errorString() const; // libcurl's own words, for people
    // Dotted-quad text (for IPv6 the usual text form) of the address the
    // client last connected to: the proxy's when there is one. Known as soon
    // as a connection was made, so also after most failures.
    QString remoteAddress() const;
    // Status code of the final reply; 0 when none came.
    int statusCode() const;
    // The fetch failed for this machine's own sake (out of descriptors,
    // ports or memory, no route to any network), not the peer's.
    bool failedLocally() const;
    // Body of the final reply.
    const QByteArray &body() const;
    // Header lines of the final reply ("Name: value"), without its status
    // line and line ends, in the order they came.
    const QList<QByteArray> &headers() const;

Q_SIGNALS:
    // A host name was looked up by this client (none for a numeric
    // address): the proxy's, and the URL's host where the proxy's kind
    // leaves that lookup to the client (SOCKS4, SOCKS5).
    void hostResolved();
    // A connection was made (to the proxy, when there is one). Once per
    // connection, so again after a redirect to another server.
    void connected();
    // A connection was closed.
    void disconnected();
    // The fetch is over, with or without an error. Exactly once per get().
    void finished();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace vandrel
