/*
 * Takes a request through upstreams until a tunnel opens or nothing is left to try, and reports
 * the result through done(). dial() resets the state and starts next(), which makes one attempt;
 * tunnelFailed() records what went wrong and calls next() again. tried_ and targetRefused_ last
 * across attempts and redial(), so a redial draws on the same number of tries.
 */
#include "serve/dialer.h"

#include "serve/servecontext.h"

namespace vandrel::serve {

bool blamesUpstream(ProxyTunnel::Error error)
{
    switch (error) {
    case ProxyTunnel::Error::None:
    case ProxyTunnel::Error::TargetRefused:
    case ProxyTunnel::Error::BadEntry:
        return false;
    default:
        return true;
    }
}

Dialer::Dialer(const ServeContext &context, QObject *parent)
    : QObject(parent)
    , context_(context)
{
}

void Dialer::dial(const QByteArray &host, quint16 port, bool plainHttp, const QByteArray &session)
{
    host_ = host;
    port_ = port;
    plainHttp_ = plainHttp;
    session_ = session;
    tried_.clear();
    targetRefused_ = false;
    giveUp_ = false;
    next();
}

void Dialer::redial(bool blame)
{
    if (blame && upstream_)
        context_.pool->takeOut(upstream_);
    next();
}

void Dialer::next()
{
    if (tunnel_) {
        // next() can run inside a signal of this very tunnel, so the deletion waits for the event
        // loop; disconnecting first keeps late signals of the old tunnel from being taken for the
        // new one's.
        tunnel_->disconnect(this);
        tunnel_->deleteLater();
        tunnel_ = nullptr;
    }
    // One refusal outweighs other failures: if one upstream could not reach the target and a
    // second failed itself, the outcome is TargetRefused.
    if (giveUp_ || int(tried_.size()) >= context_.tries) {
        Q_EMIT done(targetRefused_ ? Outcome::TargetRefused : Outcome::Failed);
        return;
    }
    upstream_ = context_.pool->pick(session_, tried_);
    if (!upstream_) {
        // Nothing tried yet means the pool had none to give; otherwise the earlier failures
        // decide.
        Q_EMIT done(tried_.empty() ? Outcome::NoUpstream : targetRefused_ ? Outcome::TargetRefused : Outcome::Failed);
        return;
    }
    tried_.push_back(upstream_);
    const ProxyKind kind = upstream_->entry.kind;
    direct_ = plainHttp_ && (kind == ProxyKind::Http || kind == ProxyKind::Https);
    tunnel_ = new ProxyTunnel(context_.multi, context_.watcher, this);
    tunnel_->setConnectTimeout(context_.connectTimeout);
    tunnel_->setProxyCaCertificateFile(context_.proxyCaFile);
    connect(tunnel_, &ProxyTunnel::opened, this, &Dialer::tunnelOpened);
    connect(tunnel_, &ProxyTunnel::failed, this, &Dialer::tunnelFailed);
    tunnel_->open(upstream_->entry, host_, port_, direct_ ? ProxyTunnel::Mode::Direct : ProxyTunnel::Mode::Tunnel);
    // Open at once (a proxy on this machine): no signal follows.
    if (tunnel_->isOpen())
        tunnelOpened();
}

void Dialer::tunnelOpened()
{
    context_.pool->recordConnect(upstream_, tunnel_->connectMs());
    Q_EMIT done(Outcome::Open);
}

void Dialer::tunnelFailed()
{
    const ProxyTunnel::Error error = tunnel_->error();
    lastError_ = error;
    ++upstream_->failures;
    if (error == ProxyTunnel::Error::BadEntry) {
        // The target itself cannot be asked for: no upstream would do.
        targetRefused_ = true;
        giveUp_ = true;
    } else if (blamesUpstream(error)) {
        context_.pool->takeOut(upstream_);
    } else {
        targetRefused_ = true;
    }
    next();
}

} // namespace vandrel::serve
