#pragma once

#include "serve/bytebuffer.h"
#include "serve/dialer.h"
#include "serve/httpmessage.h"
#include "serve/requestlog.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

#include <chrono>

#include <optional>

namespace vandrel::serve {

class Relay;
class StreamSocket;
struct ServeContext;

// One client of the HTTP proxy front end, request after request on its
// connection: CONNECT becomes a tunnel through an upstream; an absolute-form
// http:// request of any method is passed to an HTTP upstream (or, through
// a tunnel to the target, to the target itself) with its body and the reply
// streamed both ways through buffers of fixed size. A request whose
// upstream fails before any byte of the reply went back to the client is
// tried on another one.
class HttpSession : public QObject
{
    Q_OBJECT

public:
    // A request head, and an upstream's reply head, fill a buffer at most.
    static constexpr qsizetype MaxHead = ByteBuffer::DefaultCapacity;

    HttpSession(const ServeContext &context, StreamSocket *client, QObject *parent = nullptr);
    ~HttpSession() override;

    void start();

Q_SIGNALS:
    // The connection is over; the session may be deleted.
    void finished();

private:
    enum class State { Head, Dialing, Tunnel, Forward, Closing, Draining, Done };

    void timerEvent(QTimerEvent *event) override;
    void armHeadTimer();
    void armIdleTimer(std::chrono::milliseconds limit);
    void active();
    void readHead();
    void headComplete();
    void dialDone(Dialer::Outcome outcome);
    void startTunnel();
    void startForward();
    void pumpUp();
    void pumpDown();
    bool readReplyHead();
    // Moves what of the body has come behind the reply head waiting to
    // go out; false when the body is bad (the session is over).
    bool takeBodyIntoHead();
    // Whether what is left to write to the client is the last of the
    // connection.
    bool closesAfter() const;
    void replyComplete();
    void upstreamLost(bool blame);
    void refuse(int status, const QByteArray &reason, const QByteArray &note);
    void flushAndClose();
    void writeToClient();
    void drain();
    void logRequest(int status, const QByteArray &note = {});
    void finish();
    void nextRequest();

    const ServeContext &context_;
    StreamSocket *client_;
    State state_ = State::Head;
    // The head's time-out in State::Head, the idle time-out while the
    // request is forwarded or a refusal goes out.
    QBasicTimer timer_;
    std::chrono::milliseconds idleLimit_{0};
    QElapsedTimer lastActive_;
    QElapsedTimer clock_;

    ByteBuffer fromClient_{MaxHead};                  // what the client sent and was not passed on yet
    HttpMessage request_{HttpMessage::Type::Request}; // the request in hand
    qsizetype bodyPending_ = 0;                       // bytes at the front of fromClient_ read as body, not yet sent
    QByteArray session_;
    QByteArray targetPath_; // of a plain request: the path and query, for an upstream spoken to as the target
    QByteArray targetHost_; // and its Host header, where the client sent none

    Dialer dialer_;
    Relay *relay_ = nullptr;
    QByteArray toUpstream_; // the request head for the upstream
    qsizetype headSent_ = 0;
    bool bodySent_ = false; // a byte of the body went to the upstream: no retry

    ByteBuffer fromUpstream_{MaxHead};
    HttpMessage reply_{HttpMessage::Type::Reply};
    QByteArray toClient_; // a reply head (or a refusal) on its way to the client
    qsizetype clientSent_ = 0;
    qsizetype replyPending_ = 0; // bytes at the front of fromUpstream_ read as body, not yet sent
    bool replyHeadRead_ = false;
    bool replyStarted_ = false; // a byte of the reply went to the client
    bool keepAlive_ = false;
    qint64 bytesUp_ = 0;
    qint64 bytesDown_ = 0;
};

} // namespace vandrel::serve
