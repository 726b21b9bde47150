/*
 * Takes a SOCKS5 client through its handshake and then hands the connection to a Relay. readMore()
 * collects bytes in in_ and, by state_, lets greeting(), credentials() or request() take one whole
 * message at a time. Answers go through send() and writeOut(), which keep in out_ what the socket
 * could not take. A complete request starts the dialer, and dialDone() either answers with an
 * error or starts the relay. The ways out meet in finish(), which emits finished() once.
 */
#include "serve/socks5session.h"

#include "serve/authfile.h"
#include "serve/relay.h"
#include "serve/requestlog.h"
#include "serve/servecontext.h"
#include "serve/streamsocket.h"
#include "serve/upstreampool.h"

namespace vandrel::serve {

namespace {

constexpr quint8 Version = 5;
constexpr quint8 NoAuthentication = 0x00;
constexpr quint8 UserPassword = 0x02;
constexpr quint8 NoAcceptableMethod = 0xff;

// Reply codes.
constexpr quint8 Succeeded = 0x00;
constexpr quint8 GeneralFailure = 0x01;
constexpr quint8 HostUnreachable = 0x04;
constexpr quint8 CommandNotSupported = 0x07;
constexpr quint8 AddressTypeNotSupported = 0x08;

// Plain char may be signed: without the cast, 0xff would come out as -1 and spoil the lengths and
// the port.
quint8 byteAt(const QByteArray &bytes, qsizetype i)
{
    return static_cast<quint8>(bytes.at(i));
}

// Eight groups in hex without leading zeros and without the "::" short form: the bytes 20 01 0d b8
// begin "2001:db8", and the loopback address becomes "0:0:0:0:0:0:0:1". `address` must hold 16
// bytes.
QByteArray ipv6Text(const QByteArray &address)
{
    QByteArray text;
    for (int i = 0; i < 16; i += 2) {
        if (i > 0)
            text += ':';
        text += QByteArray::number((byteAt(address, i) << 8) | byteAt(address, i + 1), 16);
    }
    return text;
}

} // namespace

Socks5Session::Socks5Session(const ServeContext &context, StreamSocket *client, QObject *parent)
    : QObject(parent)
    , context_(context)
    , client_(client)
    , dialer_(context)
{
    // The session owns the client from here on, so deleting the session closes the connection.
    client_->setParent(this);
    headTimer_.setSingleShot(true);
    headTimer_.setInterval(context_.headTimeout);
    // One interval covers the whole handshake: the timer is started once, in start(), and no
    // message restarts it, so a client sending a byte at a time gains nothing. In later states a
    // late timeout does nothing.
    connect(&headTimer_, &QTimer::timeout, this, [this] {
        if (state_ == State::Greeting || state_ == State::Credentials || state_ == State::Request)
            finish();
    });
    connect(client_, &StreamSocket::readyRead, this, &Socks5Session::readMore);
    connect(client_, &StreamSocket::writable, this, &Socks5Session::writeOut);
    connect(&dialer_, &Dialer::done, this, &Socks5Session::dialDone);
}

Socks5Session::~Socks5Session() = default;

void Socks5Session::start()
{
    clock_.start();
    headTimer_.start();
    // The first read has to be made here: readyRead() comes only after a read that found nothing.
    readMore();
}

void Socks5Session::readMore()
{
    // Goes on as long as whole messages are buffered, so a client that sends several at once is
    // served without waiting for another readyRead(). The state is tested again each time round
    // because a handler may have moved to Dialing, Closing or Done.
    while (state_ == State::Greeting || state_ == State::Credentials || state_ == State::Request) {
        const bool took = state_ == State::Greeting ? greeting()
            : state_ == State::Credentials          ? credentials()
                                                    : request();
        if (took)
            continue;
        if (state_ != State::Greeting && state_ != State::Credentials && state_ != State::Request)
            return;
        // Keeps the size of the read below above 0. The longest message is the credentials, 3 +
        // 255 + 255 = 513 bytes, so a valid one fits.
        if (in_.size() >= MaxMessage)
            return finish();
        char chunk[MaxMessage];
        const qint64 got = client_->read(chunk, MaxMessage - in_.size());
        if (got == 0)
            return;
        // The end of the stream counts as an error here: a client that stops sending before its
        // request is complete is dropped.
        if (got < 0)
            return finish();
        in_.append(chunk, got);
    }
}

bool Socks5Session::greeting()
{
    if (in_.size() < 2)
        return false;
    if (byteAt(in_, 0) != Version) {
        finish();
        return false;
    }
    const qsizetype count = byteAt(in_, 1);
    if (in_.size() < 2 + count)
        return false;
    const QByteArray methods = in_.mid(2, count);
    // Only this message is removed; what follows it in in_ belongs to the next state.
    in_.remove(0, 2 + count);
    // User and password when they are wanted, or offered (they may name a
    // session); no authentication only where the front end is open.
    const bool offersPassword = methods.contains(char(UserPassword));
    if (offersPassword) {
        // The state is set before send(), since a failed write runs finish(), which sets Done;
        // setting it afterwards would bring an ended session back to life.
        state_ = State::Credentials;
        send(QByteArray("\x05\x02", 2), false);
    } else if (!context_.auth && methods.contains(char(NoAuthentication))) {
        state_ = State::Request;
        send(QByteArray("\x05\x00", 2), false);
    } else {
        logRequest(NoAcceptableMethod, "auth");
        send(QByteArray("\x05\xff", 2), true);
        return false;
    }
    return true;
}

// The message is a version byte, then the user and the password, each after its length byte. For
// "joe" and "pw" the password's length is at index 2 + 3 = 5 and the message takes 3 + 3 + 2 = 8
// bytes. Each length is read only once enough bytes are there.
bool Socks5Session::credentials()
{
    if (in_.size() < 2)
        return false;
    const qsizetype userLength = byteAt(in_, 1);
    if (in_.size() < 2 + userLength + 1)
        return false;
    const qsizetype passwordLength = byteAt(in_, 2 + userLength);
    if (in_.size() < 3 + userLength + passwordLength)
        return false;
    const bool versionOk = byteAt(in_, 0) == 1;
    user_ = in_.mid(2, userLength);
    const QByteArray password = in_.mid(3 + userLength, passwordLength);
    in_.remove(0, 3 + userLength + passwordLength);
    // The session part is cut off before the check, while user_ keeps it for request(). With no
    // auth set, whatever user and password are given pass.
    if (!versionOk || (context_.auth && !context_.auth->accepts(userWithoutSession(user_), password))) {
        logRequest(GeneralFailure, "auth");
        send(QByteArray("\x01\x01", 2), true);
        return false;
    }
    state_ = State::Request;
    send(QByteArray("\x01\x00", 2), false);
    return true;
}

bool Socks5Session::request()
{
    // Five bytes reach as far as the length byte of a host name, and each valid request is longer
    // than that.
    if (in_.size() < 5)
        return false;
    const quint8 version = byteAt(in_, 0);
    const quint8 command = byteAt(in_, 1);
    const quint8 type = byteAt(in_, 3);
    qsizetype addressLength = 0;
    qsizetype addressStart = 4;
    if (type == 1) {
        addressLength = 4;
    } else if (type == 4) {
        addressLength = 16;
    } else if (type == 3) {
        addressLength = byteAt(in_, 4);
        addressStart = 5;
    } else {
        reply(AddressTypeNotSupported, "address-type");
        return false;
    }
    // The two bytes at the end are the port. An IPv4 request takes 4 + 4 + 2 = 10 bytes, one for
    // an 11-byte name 5 + 11 + 2 = 18.
    const qsizetype total = addressStart + addressLength + 2;
    if (in_.size() < total)
        return false;
    const QByteArray address = in_.mid(addressStart, addressLength);
    // High byte first: 0x01 0xbb gives 443.
    const quint16 port = quint16((byteAt(in_, total - 2) << 8) | byteAt(in_, total - 1));
    in_.remove(0, total);
    QByteArray host;
    if (type == 1) {
        host = QByteArray::number(byteAt(address, 0)) + '.' + QByteArray::number(byteAt(address, 1)) + '.'
            + QByteArray::number(byteAt(address, 2)) + '.' + QByteArray::number(byteAt(address, 3));
    } else if (type == 4) {
        host = ipv6Text(address);
    } else {
        host = address;
    }
    // Brackets keep the colons of an IPv6 address apart from the one before the port. Set before
    // the command is checked, so a refused command is logged with its target.
    target_ = (type == 4 ? '[' + host + ']' : host) + ':' + QByteArray::number(port);
    if (version != Version || command != 1) {
        reply(CommandNotSupported, "command");
        return false;
    }
    headTimer_.stop();
    // Started anew, so the time logged for a tunnel leaves out the handshake.
    clock_.start();
    // Set before dial(), so that dialDone() would find the right state even if it were called from
    // inside it.
    state_ = State::Dialing;
    dialer_.dial(host, port, false, sessionOf(user_));
    return false;
}

// Every outcome but Open ends in reply(), which logs, answers and closes. "no-upstream" is noted,
// and counted as unserved, also when the attempts failed and the pool now has nothing up.
void Socks5Session::dialDone(Dialer::Outcome outcome)
{
    switch (outcome) {
    case Dialer::Outcome::Open:
        break;
    case Dialer::Outcome::NoUpstream:
        context_.pool->countUnserved();
        return reply(GeneralFailure, "no-upstream");
    case Dialer::Outcome::TargetRefused:
        return reply(HostUnreachable, "target-refused:" + ProxyTunnel::errorName(dialer_.lastError()));
    case Dialer::Outcome::Failed:
        if (context_.pool->upCount() == 0)
            context_.pool->countUnserved();
        return reply(GeneralFailure,
                     context_.pool->upCount() == 0 ? "no-upstream"
                                                   : "upstreams-failed:" + ProxyTunnel::errorName(dialer_.lastError()));
    }
    state_ = State::Tunnel;
    // in_ may already hold bytes the client sent right after its request; they belong to the
    // target and go to the relay.
    relay_ = new Relay(client_, dialer_.tunnel(), in_, context_.idleTimeout, this);
    in_.clear();
    // The address bound is the upstream's affair: none is named.
    relay_->setToClient(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    connect(relay_, &Relay::finished, this, [this] {
        logRequest(Succeeded, {});
        finish();
    });
    // From here on the relay alone handles the client; readMore() and writeOut() would otherwise
    // still react to its signals.
    client_->disconnect(this);
    relay_->start();
}

// For errors only: the connection closes once the bytes are out. The record is written first,
// because send() may run finish() before it returns.
void Socks5Session::reply(quint8 code, const QByteArray &note)
{
    logRequest(code, note);
    QByteArray bytes("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    bytes[1] = char(code);
    send(bytes, true);
}

// With `thenClose` the state becomes Closing at once, so no further message is parsed while the
// answer is waiting to leave.
void Socks5Session::send(const QByteArray &bytes, bool thenClose)
{
    out_ += bytes;
    if (thenClose) {
        closeAfterOut_ = true;
        state_ = State::Closing;
    }
    writeOut();
}

void Socks5Session::writeOut()
{
    while (!out_.isEmpty()) {
        const qint64 sent = client_->write(out_.constData(), out_.size());
        if (sent < 0)
            return finish();
        // The socket is full: its writable() signal calls this again, and out_ keeps the rest.
        if (sent == 0)
            return;
        out_.remove(0, sent);
    }
    out_ = QByteArray();
    if (closeAfterOut_)
        finish();
}

// Needs the dialer's tunnel and the relay as they were in use, so it runs before finish(), which
// writes no record itself. A session refused before its target is known is logged with "-".
void Socks5Session::logRequest(int code, const QByteArray &note)
{
    RequestRecord record;
    record.client = client_->peer();
    record.method = "SOCKS";
    record.target = target_.isEmpty() ? QByteArray("-") : target_;
    const UpstreamRef &upstream = dialer_.upstream();
    record.upstream = upstream ? upstream->name : QByteArray();
    record.status = code;
    if (relay_) {
        record.bytesUp = relay_->bytesUp();
        record.bytesDown = relay_->bytesDown();
    }
    record.ms = clock_.elapsed();
    record.tries = dialer_.attempts();
    if (dialer_.tunnel() && dialer_.tunnel()->connectMs() > 0)
        record.connectMs = dialer_.tunnel()->connectMs();
    record.note = note;
    context_.log->write(record);
    // The pool's figures leave out sessions refused before the request stage. Its latency is in
    // seconds: 1500 ms is recorded as 1.5.
    if (upstream && state_ != State::Greeting && state_ != State::Credentials)
        context_.pool->recordRequest(upstream, code != Succeeded, double(record.ms) / 1000.0);
}

// May be reached more than once, for example from a failed write and then from the caller; the
// Done state lets only the first through.
void Socks5Session::finish()
{
    if (state_ == State::Done)
        return;
    state_ = State::Done;
    headTimer_.stop();
    if (ProxyTunnel *tunnel = dialer_.tunnel())
        tunnel->close();
    Q_EMIT finished();
}

} // namespace vandrel::serve
