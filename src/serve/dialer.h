#pragma once

#include "core/net/proxytunnel.h"
#include "serve/upstreampool.h"

#include <QByteArray>
#include <QObject>

#include <vector>

namespace vandrel::serve {

struct ServeContext;

// Opens a stream for one request through the pool: picks an upstream, opens
// the tunnel (or, for a plain HTTP request and an HTTP or HTTPS upstream, the
// connection to the proxy itself), and when that fails takes the upstream
// out and tries the next, up to the context's tries. A target the upstream
// could not reach is tried elsewhere too, but leaves the upstream in: the
// fault is the target's.
class Dialer : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Open,          // tunnel() is open through upstream()
        NoUpstream,    // none is up (or all were tried)
        TargetRefused, // the upstreams tried could not reach the target
        Failed,        // the tries ran out on upstreams that failed
    };

    Dialer(const ServeContext &context, QObject *parent = nullptr);

    // `plainHttp`: the request is an absolute-form HTTP one, for which an
    // HTTP upstream is spoken to directly.
    void dial(const QByteArray &host, quint16 port, bool plainHttp, const QByteArray &session);
    // Once more, after the stream that was open failed before the client
    // got a byte; the upstream is taken out when `blame`.
    void redial(bool blame);

    ProxyTunnel *tunnel() const { return tunnel_; }
    const UpstreamRef &upstream() const { return upstream_; }
    // Whether the open stream goes to the proxy itself (Direct).
    bool direct() const { return direct_; }
    int attempts() const { return int(tried_.size()); }
    // How the last attempt that failed went wrong.
    ProxyTunnel::Error lastError() const { return lastError_; }

Q_SIGNALS:
    void done(vandrel::serve::Dialer::Outcome outcome);

private:
    void next();
    void tunnelOpened();
    void tunnelFailed();

    const ServeContext &context_;
    QByteArray host_;
    quint16 port_ = 0;
    bool plainHttp_ = false;
    QByteArray session_;
    std::vector<UpstreamRef> tried_;
    UpstreamRef upstream_;
    ProxyTunnel *tunnel_ = nullptr;
    bool direct_ = false;
    bool targetRefused_ = false;
    bool giveUp_ = false;
    ProxyTunnel::Error lastError_ = ProxyTunnel::Error::None;
};

// Whether a failure of the tunnel is the upstream's own.
bool blamesUpstream(ProxyTunnel::Error error);

} // namespace vandrel::serve
