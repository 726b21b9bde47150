#pragma once

#include "serve/bytebuffer.h"

#include <QObject>
#include <QTimer>

#include <chrono>

namespace vandrel {
class ProxyTunnel;
}

namespace vandrel::serve {

class StreamSocket;

// Moves bytes both ways between a client and its tunnel through the
// upstream, one buffer of fixed size each way: a side is read only while its
// buffer has room, so a fast sender waits for a slow reader and memory stays
// bounded. Ends when the upstream ends (after what it sent has been passed
// on), when a write to either side fails, or when nothing moved for the
// idle time: a client that only ended its sending side still reads the
// reply.
class Relay : public QObject
{
    Q_OBJECT

public:
    // `pending` are client bytes that came before the tunnel was open.
    Relay(StreamSocket *client, ProxyTunnel *upstream, QByteArrayView pending, std::chrono::milliseconds idle,
          QObject *parent = nullptr);

    // Bytes for the client before any from the upstream (a reply that the
    // tunnel is open); call before start().
    void setToClient(QByteArrayView bytes) { toClient_.append(bytes); }
    void start();
    qint64 bytesUp() const { return up_; }
    qint64 bytesDown() const { return down_; }

Q_SIGNALS:
    void finished();

private:
    void pumpUp();
    void pumpDown();
    void finish();

    StreamSocket *client_;
    ProxyTunnel *upstream_;
    ByteBuffer toUpstream_;
    ByteBuffer toClient_;
    QTimer idle_;
    qint64 up_ = 0;
    qint64 down_ = 0;
    bool clientEnded_ = false;
    bool upstreamEnded_ = false;
    bool done_ = false;
};

} // namespace vandrel::serve
