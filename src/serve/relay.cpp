#include "serve/relay.h"

#include "core/net/proxytunnel.h"
#include "serve/streamsocket.h"

namespace vandrel::serve {

Relay::Relay(StreamSocket *client, ProxyTunnel *upstream, QByteArrayView pending, std::chrono::milliseconds idle,
             QObject *parent)
    : QObject(parent)
    , client_(client)
    , upstream_(upstream)
{
    toUpstream_.append(pending);
    idle_.setSingleShot(true);
    idle_.setInterval(idle);
    connect(&idle_, &QTimer::timeout, this, &Relay::finish);
    connect(client_, &StreamSocket::readyRead, this, &Relay::pumpUp);
    connect(client_, &StreamSocket::writable, this, &Relay::pumpDown);
    connect(upstream_, &ProxyTunnel::readyRead, this, &Relay::pumpDown);
    connect(upstream_, &ProxyTunnel::writable, this, &Relay::pumpUp);
}

void Relay::start()
{
    idle_.start();
    pumpUp();
    pumpDown();
}

// Client to upstream: write what is held, then read while there is room,
// until either side has to wait.
void Relay::pumpUp()
{
    bool moved = false;
    while (!done_) {
        if (!toUpstream_.isEmpty()) {
            const qint64 sent = upstream_->write(toUpstream_.data(), toUpstream_.size());
            if (sent < 0) {
                upstreamEnded_ = true;
                return finish();
            }
            if (sent == 0)
                break;
            toUpstream_.consume(sent);
            up_ += sent;
            moved = true;
            continue;
        }
        // A client that ended its sending side (a half-close: it sent all
        // it had and waits for the answer) still gets the reply, until the
        // upstream ends. Its end is not passed on: tinyproxy, for one, ends
        // the whole tunnel at it and the reply is lost.
        if (clientEnded_)
            break;
        const qint64 got = client_->read(toUpstream_.space(), toUpstream_.spaceSize());
        if (got == 0) {
            toUpstream_.consume(0);
            break;
        }
        if (got < 0) {
            clientEnded_ = true;
            continue;
        }
        toUpstream_.produced(got);
    }
    if (toUpstream_.isEmpty())
        toUpstream_.clear();
    if (moved)
        idle_.start();
}

// Upstream to client, the same way; the upstream is read until it has
// nothing left (TLS may hold bytes the socket no longer shows).
void Relay::pumpDown()
{
    bool moved = false;
    while (!done_) {
        if (!toClient_.isEmpty()) {
            const qint64 sent = client_->write(toClient_.data(), toClient_.size());
            if (sent < 0) {
                clientEnded_ = true;
                return finish();
            }
            if (sent == 0)
                break;
            toClient_.consume(sent);
            down_ += sent;
            moved = true;
            continue;
        }
        if (upstreamEnded_)
            return finish();
        const qint64 got = upstream_->read(toClient_.space(), toClient_.spaceSize());
        if (got == 0) {
            toClient_.clear();
            break;
        }
        if (got < 0) {
            upstreamEnded_ = true;
            continue;
        }
        toClient_.produced(got);
    }
    if (moved)
        idle_.start();
}

void Relay::finish()
{
    if (done_)
        return;
    done_ = true;
    idle_.stop();
    Q_EMIT finished();
}

} // namespace vandrel::serve
