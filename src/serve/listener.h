#pragma once

#include "judge/listenaddress.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace vandrel::serve {

// A listening socket watched by the event loop: every connection that waits
// is accepted and handed on.
class Listener : public QObject
{
    Q_OBJECT

public:
    explicit Listener(QObject *parent = nullptr);
    ~Listener() override;

    bool listen(const ListenAddress &address);
    // Takes on a socket that already listens (a worker's, from the
    // process that started it).
    void adopt(int descriptor);
    QString errorString() const { return error_; }
    quint16 port() const { return port_; }

Q_SIGNALS:
    // A new connection on `descriptor`, now the receiver's to close.
    void accepted(int descriptor, const QByteArray &peer);

private:
    void acceptAll();

    int descriptor_ = -1;
    quint16 port_ = 0;
    QSocketNotifier *notifier_ = nullptr;
    QString error_;
};

} // namespace vandrel::serve
