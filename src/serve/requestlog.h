#pragma once

#include <QByteArray>
#include <QTimer>

namespace vandrel::serve {

// What one request (or tunnel) came to.
struct RequestRecord
{
    QByteArray client;   // the caller's address
    QByteArray method;   // GET, CONNECT, ... ("SOCKS" for a SOCKS5 connect)
    QByteArray target;   // the URL or host:port asked for
    QByteArray upstream; // its name, never with credentials; "-" when none
    int status = 0;      // sent to the client (HTTP) or the SOCKS reply code
    qint64 bytesUp = 0;  // from the client on
    qint64 bytesDown = 0;
    qint64 ms = 0;
    qint64 connectMs = -1; // until the upstream's stream was open; -1 when it never was
    int tries = 0;
    QByteArray note; // why it failed, when it did
};

// The request log: one line each on standard output, written at the end of
// the event loop's turn that made it, all lines of the turn in one write. It
// names no credentials: a target's user and password are dropped, and
// control characters are written \xHH.
class RequestLog
{
public:
    // `worker`: the worker process's number, named in each line when there
    // are several (-1: one process).
    explicit RequestLog(bool enabled, int worker = -1);
    // Writes what is left.
    ~RequestLog();
    RequestLog(const RequestLog &) = delete;
    RequestLog &operator=(const RequestLog &) = delete;

    // Whole lines in one write(2) of at most PipeAtOnce bytes, so that the
    // lines of several worker processes on one output (a pipe too) never
    // mix.
    void write(const RequestRecord &record);
    void flush();

    static constexpr qsizetype PipeAtOnce = 4096; // PIPE_BUF on Linux

    static QByteArray line(const RequestRecord &record, int worker = -1);
    static void appendLine(QByteArray &out, const RequestRecord &record, int worker = -1);

private:
    bool enabled_;
    int worker_;
    QByteArray pending_;
    QMetaObject::Connection endOfTurn_; // the loop's aboutToBlock
    QTimer flushTimer_;
};

// A URL or authority for the log: any user:password@ dropped, control
// characters and blanks escaped, cut at 512 bytes.
QByteArray loggedTarget(QByteArrayView target);

} // namespace vandrel::serve
