/*
 * Serves one client in steps driven by socket signals: readHead collects the request head, the
 * source is asked once, and answer and writeOut send the text as fast as the socket takes it.
 * Success, errors, an oversized head and the timeout all end in finish, which emits its signal
 * once.
 */
#include "serve/metricssession.h"

#include "serve/httpmessage.h"
#include "serve/streamsocket.h"

#include <QPointer>

namespace vandrel::serve {

MetricsSession::MetricsSession(StreamSocket *client, MetricsSource source, std::chrono::milliseconds timeout,
                               QObject *parent)
    : QObject(parent)
    , client_(client)
    , source_(std::move(source))
{
    // The socket is deleted together with the session from here on.
    client_->setParent(this);
    timer_.setSingleShot(true);
    // One deadline for the whole exchange, including the wait for the source; traffic does not
    // restart it.
    timer_.start(timeout);
    connect(&timer_, &QTimer::timeout, this, &MetricsSession::finish);
    connect(client_, &StreamSocket::readyRead, this, &MetricsSession::readHead);
    connect(client_, &StreamSocket::writable, this, &MetricsSession::writeOut);
}

void MetricsSession::readHead()
{
    while (!asked_ && !done_) {
        if (headEnd(in_) > 0) {
            // Set before asking, as the source may reply within this very call.
            asked_ = true;
            source_([session = QPointer<MetricsSession>(this)](const QByteArray &body) {
                if (session)
                    session->answer(body);
            });
            return;
        }
        // Tested before each read, so in_ can pass the limit by less than one chunk.
        if (in_.size() >= 8192)
            return finish();
        char chunk[4096];
        const qint64 got = client_->read(chunk, sizeof chunk);
        if (got == 0)
            return;
        if (got < 0)
            return finish();
        in_.append(chunk, got);
    }
}

void MetricsSession::answer(const QByteArray &body)
{
    if (done_ || !out_.isEmpty())
        return;
    out_ = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    writeOut();
}

void MetricsSession::writeOut()
{
    while (!out_.isEmpty() && !done_) {
        const qint64 sent = client_->write(out_.constData(), out_.size());
        if (sent < 0)
            return finish();
        // The rest stays in out_ until writable calls this again.
        if (sent == 0)
            return;
        out_.remove(0, sent);
        if (out_.isEmpty())
            return finish();
    }
}

void MetricsSession::finish()
{
    if (done_)
        return;
    done_ = true;
    timer_.stop();
    Q_EMIT finished();
}

} // namespace vandrel::serve
