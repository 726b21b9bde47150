#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

namespace vandrel {
class SocketWatcher;
}

namespace vandrel::serve {

// A client's connection on a non-blocking descriptor, watched by the event
// loop through the server's one SocketWatcher. read() and write() never
// block; readyRead() follows a read() that found nothing, writable() a
// write() that could not take everything, so a reader that stops early (its
// buffer full) reads again when it has room. Deleting it closes the
// connection.
class StreamSocket : public QObject
{
    Q_OBJECT

public:
    StreamSocket(int descriptor, QByteArray peer, std::shared_ptr<SocketWatcher> watcher, QObject *parent = nullptr);
    ~StreamSocket() override;

    const QByteArray &peer() const { return peer_; }
    // Bytes read (> 0), 0 when none are there now, -1 at the end of the
    // stream or after an error.
    qint64 read(char *data, qint64 size);
    // Bytes taken (0 when none fit now), -1 after an error. `closing`: the
    // connection is closed right after these bytes, which then wait for the
    // close and leave with the end of the stream in one packet.
    qint64 write(const char *data, qint64 size, bool closing = false);
    // Sends the end of the stream; reading goes on.
    void shutdownSending();
    // Closes the connection now (what was written leaves with its end);
    // reads and writes fail from here on.
    void close();

Q_SIGNALS:
    void readyRead();
    void writable();

private:
    int descriptor_;
    QByteArray peer_;
    std::shared_ptr<SocketWatcher> watcher_;
};

} // namespace vandrel::serve
