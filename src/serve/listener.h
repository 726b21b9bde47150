#pragma once

#include "judge/listenaddress.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace vandrel::serve {

// A listening socket watched by the event loop: the connections that wait
// are accepted and handed on, up to a number a wake-up.
class Listener : public QObject
{
    Q_OBJECT

public:
    explicit Listener(QObject *parent = nullptr);
    ~Listener() override;

    bool listen(const ListenAddress &address);
    // At most so many connections a wake-up, so that a flood does not
    // starve the connections already open.
    static constexpr int OwnBatch = 64;
    // On a socket the worker processes share, one: every free worker is
    // woken and takes one, and one worker does not take in a burst (past
    // its share of the limits) while the others could have served it.
    static constexpr int SharedBatch = 1;

    // Takes on a socket that already listens (a worker's, from the
    // process that started it, shared with the other workers).
    void adopt(int descriptor, int batch = OwnBatch);
    QString errorString() const { return error_; }
    quint16 port() const { return port_; }

Q_SIGNALS:
    // A new connection on `descriptor`, now the receiver's to close.
    void accepted(int descriptor, const QByteArray &peer);

private:
    void acceptAll();

    int descriptor_ = -1;
    quint16 port_ = 0;
    int batch_ = OwnBatch;
    QSocketNotifier *notifier_ = nullptr;
    QString error_;
};

} // namespace vandrel::serve
