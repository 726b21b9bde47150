#pragma once

#include "serve/dialer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace vandrel::serve {

class Relay;
class StreamSocket;
struct ServeContext;

// One client of the SOCKS5 front end (RFC 1928, user and password by RFC
// 1929): the greeting, the credentials when --auth asks for them (or when
// the client offers them, for a session name), one CONNECT, then a tunnel
// through an upstream. No packaged library serves the SOCKS side, so this is
// a small state machine of its own; BIND and UDP ASSOCIATE are refused as
// not supported.
class Socks5Session : public QObject
{
    Q_OBJECT

public:
    // A message of the handshake is at most this long (a request with a
    // 255-byte name, credentials of 255 bytes each).
    static constexpr qsizetype MaxMessage = 515;

    Socks5Session(const ServeContext &context, StreamSocket *client, QObject *parent = nullptr);
    ~Socks5Session() override;

    void start();

Q_SIGNALS:
    void finished();

private:
    enum class State { Greeting, Credentials, Request, Dialing, Tunnel, Closing, Done };

    void readMore();
    // Each takes a whole message from in_ or says it needs more: false.
    bool greeting();
    bool credentials();
    bool request();
    void dialDone(Dialer::Outcome outcome);
    void reply(quint8 code, const QByteArray &note);
    void send(const QByteArray &bytes, bool thenClose);
    void writeOut();
    void logRequest(int code, const QByteArray &note);
    void finish();

    const ServeContext &context_;
    StreamSocket *client_;
    State state_ = State::Greeting;
    QTimer headTimer_;
    QElapsedTimer clock_;
    QByteArray in_;
    QByteArray out_;
    bool closeAfterOut_ = false;
    QByteArray user_;
    QByteArray target_; // host:port, for the log
    Dialer dialer_;
    Relay *relay_ = nullptr;
};

} // namespace vandrel::serve
