/*
 * Owns one listening socket, opened by listen() or handed to adopt(), and emits accepted() for
 * each connection taken when the event loop finds it readable.
 */
#include "serve/listener.h"

#include "serve/socketio.h"

#include <QSocketNotifier>

namespace vandrel::serve {

Listener::Listener(QObject *parent)
    : QObject(parent)
{
}

Listener::~Listener()
{
    // The notifier goes first, so that it does not watch a closed descriptor.
    delete notifier_;
    closeDescriptor(descriptor_);
}

bool Listener::listen(const ListenAddress &address)
{
    descriptor_ = listenOn(address, &error_);
    if (descriptor_ < 0)
        return false;
    adopt(descriptor_);
    return true;
}

void Listener::adopt(int descriptor, int batch)
{
    descriptor_ = descriptor;
    batch_ = batch;
    port_ = boundPort(descriptor_);
    notifier_ = new QSocketNotifier(qintptr(descriptor_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &Listener::acceptAll);
}

void Listener::acceptAll()
{
    // Connections beyond the batch stay queued and wake the notifier again.
    for (int i = 0; i < batch_; ++i) {
        QByteArray peer;
        const int descriptor = acceptOne(descriptor_, &peer);
        if (descriptor < 0)
            return;
        Q_EMIT accepted(descriptor, peer);
    }
}

} // namespace vandrel::serve
