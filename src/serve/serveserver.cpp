/*
 * Accepts connections on the HTTP, SOCKS5 and metrics front ends and runs a session for each.
 * listen() opens the sockets, or takes over those a worker was given, and connects each listener
 * to accept(), which applies the connection limits, counts the client and starts the session. When
 * a proxy session finishes, closed() takes it out of the counts and sessionFinished() has it
 * deleted later, outside its own signal. The sessions share one context with the pool, the log and
 * the timeouts.
 */
#include "serve/serveserver.h"

#include "serve/httpsession.h"
#include "serve/listener.h"
#include "serve/metrics.h"
#include "serve/metricssession.h"
#include "serve/socketio.h"
#include "serve/socks5session.h"
#include "serve/streamsocket.h"

#include <QAbstractEventDispatcher>

namespace vandrel::serve {

// The pool and auth are kept as plain pointers and not owned here, so they must outlive the
// server; auth may be null. No socket is opened until listen().
ServeServer::ServeServer(const ServeOptions &options, UpstreamPool &pool, std::shared_ptr<CurlMulti> multi,
                         std::shared_ptr<SocketWatcher> watcher, const AuthFile *auth, QObject *parent)
    : QObject(parent)
    , options_(options)
    , pool_(pool)
    , log_(!options.quiet, options.worker.index)
{
    context_.pool = &pool;
    context_.multi = std::move(multi);
    context_.watcher = std::move(watcher);
    context_.auth = auth;
    context_.log = &log_;
    context_.tries = options.tries;
    context_.connectTimeout = options.connectTimeout;
    context_.headTimeout = options.headTimeout;
    context_.idleTimeout = options.idleTimeout;
    context_.proxyCaFile = options.proxyCaFile;
    // Sessions that have finished are deleted before the loop waits, with
    // no event posted for each (every post wakes the loop once more).
    if (QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance())
        endOfTurn_ = connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, &ServeServer::deleteFinished);
}

ServeServer::~ServeServer()
{
    // Done before the members go: a call to deleteFinished() after that would work on a destroyed
    // list.
    disconnect(endOfTurn_);
}

// Called from the session's own finished signal, so it must not delete at once: the session's code
// is still running further up the stack. Pass each session once, as a second entry would be
// deleted twice.
void ServeServer::sessionFinished(QObject *session)
{
    // The connection is empty when the constructor found no event loop; deleteLater() then does
    // the work.
    if (endOfTurn_)
        finished_.push_back(session);
    else
        session->deleteLater();
}

void ServeServer::deleteFinished()
{
    // A session's destructor may finish no other, but keep to what was
    // there.
    std::vector<QObject *> done;
    // A session added while the loop below runs lands in the emptied member and waits for the next
    // call, and does not disturb the iteration.
    done.swap(finished_);
    for (QObject *session : done)
        delete session;
}

// `error` must not be null; it is set when this returns false. Front ends opened before the
// failing one are not closed here.
bool ServeServer::listen(QString *error)
{
    const auto open = [this, error](Listener *&listener, const ListenAddress &address, const QString &text,
                                    Front front) {
        listener = new Listener(this);
        if (!listener->listen(address)) {
            *error = QStringLiteral("cannot listen on %1: %2").arg(text, listener->errorString());
            return false;
        }
        connect(listener, &Listener::accepted, this,
                [this, front](int descriptor, const QByteArray &peer) { accept(descriptor, peer, front); });
        return true;
    };
    // A worker serves on the sockets it was given.
    const auto adopt = [this](Listener *&listener, int descriptor, Front front) {
        listener = new Listener(this);
        listener->adopt(descriptor, Listener::SharedBatch);
        connect(listener, &Listener::accepted, this,
                [this, front](int accepted, const QByteArray &peer) { accept(accepted, peer, front); });
    };
    // A given HTTP socket decides it: the listen addresses in the options are then ignored, and
    // SOCKS5 is served only if its socket was given too.
    if (options_.worker.http >= 0) {
        adopt(http_, options_.worker.http, Front::Http);
        if (options_.worker.socks >= 0)
            adopt(socks_, options_.worker.socks, Front::Socks);
    } else {
        if (!open(http_, options_.listen, options_.listenText, Front::Http))
            return false;
        if (options_.socksListen && !open(socks_, *options_.socksListen, options_.socksListenText, Front::Socks))
            return false;
    }
    if (options_.metrics && !open(metrics_, *options_.metrics, options_.metricsText, Front::Metrics))
        return false;
    return true;
}

// The counts are of this process alone and leave out metrics connections.
QByteArray ServeServer::metrics() const
{
    return metricsText(pool_, open_, refused_);
}

// 0 while there is no such listener, as before listen(); the next two do the same.
quint16 ServeServer::httpPort() const
{
    return http_ ? http_->port() : 0;
}

quint16 ServeServer::socksPort() const
{
    return socks_ ? socks_->port() : 0;
}

quint16 ServeServer::metricsPort() const
{
    return metrics_ ? metrics_->port() : 0;
}

// Takes over the descriptor: it goes to a StreamSocket or, when refused, is closed here.
void ServeServer::accept(int descriptor, const QByteArray &peer, Front front)
{
    // Handled before the limits and left out of the counts, so metrics can still be read when the
    // proxy is full. The text is made when the session asks for it, not on accepting.
    if (front == Front::Metrics) {
        auto *session = new MetricsSession(
            new StreamSocket(descriptor, peer, context_.watcher),
            [this](const MetricsReply &reply) { reply(metricsText(pool_, open_, refused_)); }, options_.headTimeout,
            this);
        connect(session, &MetricsSession::finished, session, &QObject::deleteLater);
        session->start();
        return;
    }
    // Looking the peer up creates an entry of 0 for a new one. If the connection is then refused,
    // the entry is removed again, or refused addresses would pile up.
    int &fromPeer = perClient_[peer];
    if (open_ >= options_.maxConnections || fromPeer >= options_.maxPerClient) {
        if (fromPeer == 0)
            perClient_.remove(peer);
        ++refused_;
        closeDescriptor(descriptor);
        return;
    }
    // Counted, and the signal connected, before start(), so that a session that finishes within
    // start() is still noticed and counted down correctly.
    ++fromPeer;
    ++open_;
    auto *client = new StreamSocket(descriptor, peer, context_.watcher);
    if (front == Front::Http) {
        auto *session = new HttpSession(context_, client, this);
        connect(session, &HttpSession::finished, this, [this, session, peer] {
            sessionFinished(session);
            closed(peer);
        });
        session->start();
    } else {
        auto *session = new Socks5Session(context_, client, this);
        connect(session, &Socks5Session::finished, this, [this, session, peer] {
            sessionFinished(session);
            closed(peer);
        });
        session->start();
    }
}

// Undoes one accept() and must run once for each counted session. The entry goes when it reaches
// 0: with two connections from a peer, the first close leaves 1 and the second erases it.
void ServeServer::closed(const QByteArray &peer)
{
    --open_;
    const auto found = perClient_.find(peer);
    if (found != perClient_.end() && --*found <= 0)
        perClient_.erase(found);
}

} // namespace vandrel::serve
