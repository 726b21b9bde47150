#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

namespace vandrel::serve {

class StreamSocket;

// One caller of the metrics address: whatever it asks for, once its head is
// in, it gets the metrics text and the connection closes.
class MetricsSession : public QObject
{
    Q_OBJECT

public:
    MetricsSession(StreamSocket *client, std::function<QByteArray()> text, std::chrono::milliseconds timeout,
                   QObject *parent = nullptr);
    void start() { readHead(); }

Q_SIGNALS:
    void finished();

private:
    void readHead();
    void writeOut();
    void finish();

    StreamSocket *client_;
    std::function<QByteArray()> text_;
    QTimer timer_;
    QByteArray in_;
    QByteArray out_;
    bool done_ = false;
};

} // namespace vandrel::serve
