#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

namespace vandrel::serve {

class StreamSocket;

// Where the metrics text comes from: asked with a reply to call with the
// text, at once or later from the event loop (the workers' figures come
// over their channels). The reply may be called after the session that
// asked has gone; it then does nothing.
using MetricsReply = std::function<void(const QByteArray &text)>;
using MetricsSource = std::function<void(MetricsReply reply)>;

// One caller of the metrics address: whatever it asks for, once its head is
// in, it gets the metrics text and the connection closes.
class MetricsSession : public QObject
{
    Q_OBJECT

public:
    MetricsSession(StreamSocket *client, MetricsSource source, std::chrono::milliseconds timeout,
                   QObject *parent = nullptr);
    void start() { readHead(); }

Q_SIGNALS:
    void finished();

private:
    void readHead();
    void answer(const QByteArray &body);
    void writeOut();
    void finish();

    StreamSocket *client_;
    MetricsSource source_;
    QTimer timer_;
    QByteArray in_;
    QByteArray out_;
    bool asked_ = false;
    bool done_ = false;
};

} // namespace vandrel::serve
