#include "serve/streamsocket.h"

#include "serve/socketio.h"

#include <QSocketNotifier>

namespace vandrel::serve {

StreamSocket::StreamSocket(int descriptor, QByteArray peer, QObject *parent)
    : QObject(parent)
    , descriptor_(descriptor)
    , peer_(std::move(peer))
    , readNotifier_(new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this))
    , writeNotifier_(new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Write, this))
{
    writeNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
        readNotifier_->setEnabled(false);
        Q_EMIT readyRead();
    });
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] {
        writeNotifier_->setEnabled(false);
        Q_EMIT writable();
    });
}

StreamSocket::~StreamSocket()
{
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    closeDescriptor(descriptor_);
}

qint64 StreamSocket::read(char *data, qint64 size)
{
    const qint64 got = readSome(descriptor_, data, size);
    if (got == WouldBlock) {
        readNotifier_->setEnabled(true);
        return 0;
    }
    return got > 0 ? got : -1;
}

qint64 StreamSocket::write(const char *data, qint64 size)
{
    const qint64 sent = writeSome(descriptor_, data, size);
    if (sent == Failed)
        return -1;
    if (sent < size)
        writeNotifier_->setEnabled(true);
    return sent;
}

void StreamSocket::shutdownSending()
{
    vandrel::serve::shutdownSending(descriptor_);
}

void StreamSocket::pauseReading()
{
    readNotifier_->setEnabled(false);
}

} // namespace vandrel::serve
