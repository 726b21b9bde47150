/*
 * Ties a client's descriptor to the shared watcher: a read that finds nothing or a write that
 * falls short asks for one more notice, which comes back as readyRead() or writable(). close()
 * ends both and may be called repeatedly.
 */
#include "serve/streamsocket.h"

#include "core/system/socketwatcher.h"
#include "serve/socketio.h"

#include <QPointer>

namespace vandrel::serve {

StreamSocket::StreamSocket(int descriptor, QByteArray peer, std::shared_ptr<SocketWatcher> watcher, QObject *parent)
    : QObject(parent)
    , descriptor_(descriptor)
    , peer_(std::move(peer))
    , watcher_(std::move(watcher))
{
    watcher_->add(qintptr(descriptor_), [this](bool readable, bool writable) {
        // Either signal's slot may delete the socket.
        QPointer<StreamSocket> alive(this);
        if (readable)
            Q_EMIT readyRead();
        if (writable && alive)
            Q_EMIT this->writable();
    });
}

StreamSocket::~StreamSocket()
{
    close();
}

void StreamSocket::close()
{
    if (descriptor_ < 0)
        return;
    // Accepted here, closed on exec and never duplicated: the close takes it
    // out of the watcher's set.
    watcher_->removeClosing(qintptr(descriptor_));
    // Closed only after the watcher has let go of it, as the system may give the same number to
    // the next connection.
    closeDescriptor(descriptor_);
    descriptor_ = -1;
}

qint64 StreamSocket::read(char *data, qint64 size)
{
    if (descriptor_ < 0)
        return -1;
    const qint64 got = readSome(descriptor_, data, size);
    // Tested before the line below: WouldBlock is itself -1, which callers take for the end.
    if (got == WouldBlock) {
        watcher_->wantRead(qintptr(descriptor_));
        return 0;
    }
    return got > 0 ? got : -1;
}

qint64 StreamSocket::write(const char *data, qint64 size, bool closing)
{
    if (descriptor_ < 0)
        return -1;
    const qint64 sent = writeSome(descriptor_, data, size, closing);
    if (sent == Failed)
        return -1;
    if (sent < size)
        watcher_->wantWrite(qintptr(descriptor_));
    return sent;
}

void StreamSocket::shutdownSending()
{
    // Qualified, because the member's name hides the free function.
    if (descriptor_ >= 0)
        vandrel::serve::shutdownSending(descriptor_);
}

} // namespace vandrel::serve
