#pragma once

#include "core/list/proxyentry.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace vandrel {

class CurlMulti;
class SocketWatcher;

// A byte stream through a proxy of any kind, opened by libcurl on the multi
// interface and the Qt event loop (CURLOPT_CONNECT_ONLY, then
// curl_easy_send and curl_easy_recv): to a target host and port through the
// proxy's tunnel (CONNECT for HTTP and HTTPS proxies, the SOCKS request
// otherwise), or, for HTTP and HTTPS proxies, to the proxy itself, to which
// the caller then speaks HTTP with absolute URLs. libcurl does the proxy's
// handshake, its credentials and the TLS to an HTTPS proxy.
//
// open() returns at once; opened() or failed() follows from the event loop,
// unless the stream is open already when open() returns (isOpen(); a Direct
// stream to an HTTP proxy on this machine given by its address, say): then
// no signal follows.
// Once open, read() and write() never block: read() takes what has come
// (including what TLS holds back), and readyRead() is emitted only after a
// read() found nothing left, so a reader that stops early (its buffer full)
// reads again when it has room; write() takes what fits, and writable()
// follows a write() that could not take everything. Signals come from the
// event loop, never from inside a call, so a slot may delete the tunnel.
class ProxyTunnel : public QObject
{
    Q_OBJECT

public:
    enum class Error {
        None,
        BadEntry,       // the proxy or the target cannot be handed to libcurl
        Lookup,         // the proxy's host name (or, for SOCKS4 and SOCKS5, the target's) did not resolve
        Refused,        // the connection to the proxy was refused or failed
        ConnectTimeout, // no tunnel within the connect time-out
        ProxyAuth,      // the proxy wants credentials, or other ones
        ProxyError,     // the proxy spoke none of its kind's protocol, or TLS to it failed
        TargetRefused,  // the proxy works, but would not or could not reach the target
        Closed,         // the stream ended (the far end closed it)
        Transfer,       // anything else
    };
    Q_ENUM(Error)

    enum class Mode {
        Tunnel, // a stream to the target through the proxy
        Direct, // a stream to the proxy itself (HTTP and HTTPS proxies only)
    };

    // On a multi handle and a watcher of the open streams' sockets shared
    // with other tunnels (either made anew when null).
    ProxyTunnel(std::shared_ptr<CurlMulti> multi, std::shared_ptr<SocketWatcher> watcher, QObject *parent = nullptr);
    ~ProxyTunnel() override;

    // A multi handle of its own, for any number of tunnels.
    static std::shared_ptr<CurlMulti> newMulti();

    // Within this time the proxy must have accepted and (Tunnel) opened
    // its tunnel; 0 for libcurl's own limit.
    void setConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }
    // A PEM file an HTTPS proxy's certificate must be signed by; without one
    // it is not checked (as the probe does).
    void setProxyCaCertificateFile(const QString &path) { proxyCaFile_ = path; }

    // Starts the connection to `targetHost`:`targetPort` (a name or an
    // address, IPv6 without brackets) through `proxy`. In Direct mode the
    // target names only what libcurl is told, and the proxy must be an
    // HTTP or HTTPS one.
    void open(const ProxyEntry &proxy, const QByteArray &targetHost, quint16 targetPort, Mode mode = Mode::Tunnel);
    bool isOpen() const;
    // Ends the stream at once; no signal follows.
    void close();
    // The same for a stream the caller wants nothing more from: when the
    // far end has ended its side already, with a reset in place of the end
    // of the stream, which spares both ends the closing exchange and the
    // far end its TIME-WAIT (nothing is lost: it has sent all and will read
    // nothing more).
    void closeFinished();

    // What has arrived, at most `size` bytes: a count above 0, 0 when
    // nothing is there now (readyRead() follows), -1 when the stream ended
    // or failed (error()).
    qint64 read(char *data, qint64 size);
    // For a stream nothing has been read from yet: true when readyRead()
    // is then sure to follow once bytes arrive, so that no read() is needed
    // to find nothing; false when read() must be called (libcurl may hold
    // bytes back).
    bool notifyWhenReadable();
    // Bytes taken, from 0 (nothing fits now: writable() follows) to `size`;
    // -1 when the stream failed.
    qint64 write(const char *data, qint64 size);

    Error error() const { return error_; }
    QString errorString() const { return errorString_; }
    // Milliseconds from open() to opened().
    qint64 connectMs() const { return connectMs_; }

    // A short name of an error for logs and metrics: "refused", "timeout", ...
    static QByteArray errorName(Error error);

Q_SIGNALS:
    void opened();
    void failed();
    void readyRead();
    void writable();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    class Private;
    std::unique_ptr<Private> d;
    std::chrono::milliseconds connectTimeout_{0};
    QString proxyCaFile_;
    Error error_ = Error::None;
    QString errorString_;
    qint64 connectMs_ = 0;
};

} // namespace vandrel
