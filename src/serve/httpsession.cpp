/*
 * Serves one proxy client as a state machine: a request head is read and checked, an upstream is
 * dialed, then either a Relay takes over both sockets or two pumps carry the request up and the
 * reply down. Socket signals only resume the step that state_ allows, and each loop tests state_
 * again, because a call inside it may have ended the request or sent it back to dialing. A kept
 * connection returns to State::Head for its next request, with bytes already read left in
 * fromClient_. Refusals pass through Closing and Draining, and finish() is the common end.
 */
#include "serve/httpsession.h"

#include "serve/authfile.h"
#include "serve/relay.h"
#include "serve/servecontext.h"
#include "serve/streamsocket.h"
#include "serve/upstreampool.h"

#include <http_parser.h>

#include <QTimerEvent>

#include <algorithm>
#include <limits>

namespace vandrel::serve {

namespace {

// The host, port and path (with its query) of a request target.
struct Target
{
    QByteArray scheme;
    QByteArray host;
    quint16 port = 0;
    QByteArray path;
};

// Gives nothing for a URL that does not parse, one without a host (a plain "/index.html", as sent
// to an origin server) and a CONNECT target without a port. A plain request without a port gets
// 80.
std::optional<Target> parseTarget(const QByteArray &url, bool connect)
{
    http_parser_url parts;
    http_parser_url_init(&parts);
    if (http_parser_parse_url(url.constData(), size_t(url.size()), connect ? 1 : 0, &parts) != 0)
        return std::nullopt;
    const auto field = [&](int which) {
        if (!(parts.field_set & (1 << which)))
            return QByteArray();
        return url.mid(parts.field_data[which].off, parts.field_data[which].len);
    };
    Target target;
    target.scheme = field(UF_SCHEMA).toLower();
    target.host = field(UF_HOST);
    if (target.host.isEmpty())
        return std::nullopt;
    target.port = (parts.field_set & (1 << UF_PORT)) ? parts.port : 80;
    if (connect && !(parts.field_set & (1 << UF_PORT)))
        return std::nullopt;
    if (!connect) {
        const qsizetype pathStart = (parts.field_set & (1 << UF_PATH)) ? parts.field_data[UF_PATH].off : -1;
        const qsizetype queryStart = (parts.field_set & (1 << UF_QUERY)) ? parts.field_data[UF_QUERY].off - 1 : -1;
        const qsizetype start = pathStart >= 0 ? pathStart : queryStart;
        target.path = start >= 0 ? url.mid(start) : QByteArray("/");
        // A fragment is the client's own business and has no place in a request line.
        const qsizetype fragment = target.path.indexOf('#');
        if (fragment >= 0)
            target.path.truncate(fragment);
        if (!target.path.startsWith('/'))
            target.path.prepend('/');
    }
    return target;
}

QByteArray hostHeader(const Target &target)
{
    // The parser gives an IPv6 host without its brackets, and they are needed again before a port:
    // "::1" with 8080 becomes "[::1]:8080". Port 80 is left out as the default of http.
    const QByteArray host = target.host.contains(':') ? '[' + target.host + ']' : target.host;
    return target.port == 80 ? host : host + ':' + QByteArray::number(target.port);
}

} // namespace

HttpSession::HttpSession(const ServeContext &context, StreamSocket *client, QObject *parent)
    : QObject(parent)
    , context_(context)
    , client_(client)
    , dialer_(context)
{
    client_->setParent(this);
    // While dialing, the client's bytes stay in the socket and nothing is lost by ignoring the
    // signal: startForward() calls pumpUp(), which reads for itself. In a tunnel the relay does
    // the reading.
    connect(client_, &StreamSocket::readyRead, this, [this] {
        if (state_ == State::Head)
            readHead();
        else if (state_ == State::Forward)
            pumpUp();
        else if (state_ == State::Draining)
            drain();
    });
    connect(client_, &StreamSocket::writable, this, [this] {
        if (state_ == State::Forward)
            pumpDown();
        else if (state_ == State::Closing)
            writeToClient();
    });
    connect(&dialer_, &Dialer::done, this, &HttpSession::dialDone);
}

HttpSession::~HttpSession() = default;

namespace {

int timerMs(std::chrono::milliseconds interval)
{
    // QBasicTimer takes an int: a longer interval is cut to the largest int, and a negative one
    // fires at once.
    return int(std::clamp<qint64>(interval.count(), 0, std::numeric_limits<int>::max()));
}

} // namespace

void HttpSession::armHeadTimer()
{
    // One limit for the whole head: readHead() does not start it again, so a client that sends a
    // byte now and then gains no time.
    timer_.start(timerMs(context_.headTimeout), this);
}

void HttpSession::armIdleTimer(std::chrono::milliseconds limit)
{
    idleLimit_ = limit;
    lastActive_.start();
    timer_.start(timerMs(limit), this);
}

// The idle time restarts with every byte that moves; the timer is not
// started anew each time, it looks when it fires.
void HttpSession::active()
{
    lastActive_.start();
}

void HttpSession::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timer_.timerId())
        return QObject::timerEvent(event);
    // A QBasicTimer repeats until stopped; the branches below start it again where more waiting is
    // due. After a redial the old idle timer may fire in State::Dialing, where stopping it is all
    // that happens.
    timer_.stop();
    if (state_ == State::Head) {
        // request_ keeps the last request until the next head is complete, so a method here means
        // that one was served before. On a new connection the method is still empty and the client
        // gets the 408.
        if (fromClient_.isEmpty() && !request_.method.isEmpty())
            return finish(); // a kept connection that asked for nothing more
        return refuse(408, "Request Timeout", "head-timeout");
    }
    if (state_ == State::Forward || state_ == State::Closing || state_ == State::Draining) {
        const std::chrono::milliseconds idle(lastActive_.elapsed());
        // With a limit of 60 s and the last byte at 50 s, the timer fires at 60 s, finds 10 s of
        // idling and is set for the 50 s that remain.
        if (idle < idleLimit_)
            return timer_.start(timerMs(idleLimit_ - idle), this);
        // A refusal has its line already; a request cut short gets one.
        if (state_ == State::Forward)
            logRequest(reply_.status, "idle-timeout");
        finish();
    }
}

// Reads at once, as the client's bytes may have come before the signals were connected. The
// session can therefore be over before this returns: connect to finished() first.
void HttpSession::start()
{
    // Runs from here so that a 408 or 431, refused before headComplete(), has a duration to log
    // too.
    clock_.start();
    armHeadTimer();
    readHead();
}

void HttpSession::readHead()
{
    while (state_ == State::Head) {
        // Looked for before reading: after a kept connection's last reply, the next head may be in
        // the buffer whole, and no further readyRead would announce it.
        const qsizetype end = headEnd(fromClient_.view());
        if (end > 0)
            return headComplete();
        if (fromClient_.isFull())
            return refuse(431, "Request Header Fields Too Large", "head-too-large");
        // A read gives 0 when nothing is there for now, and readyRead brings the session back; a
        // negative result ends it.
        const qint64 got = client_->read(fromClient_.space(), fromClient_.spaceSize());
        if (got == 0) {
            if (fromClient_.isEmpty())
                fromClient_.clear();
            return;
        }
        if (got < 0)
            return finish();
        fromClient_.produced(got);
    }
}

// Needs a complete head at the front of fromClient_. Only the head is consumed: what follows it is
// the start of the body, or of the tunnel's data.
void HttpSession::headComplete()
{
    const qsizetype end = headEnd(fromClient_.view());
    timer_.stop();
    // The logged time of a request starts at its complete head, so the idle wait on a kept
    // connection does not count.
    clock_.start();
    bytesUp_ = 0;
    bytesDown_ = 0;
    request_.reset();
    const bool parsed = request_.parseHead(fromClient_.view().first(end));
    fromClient_.consume(end);
    if (!parsed || request_.headers.size() > 100)
        return refuse(400, "Bad Request", parsed ? "too-many-headers" : "bad-request");

    QByteArray user;
    QByteArray password;
    const bool hasCredentials = parseBasicCredentials(request_.header("Proxy-Authorization"), &user, &password);
    // Without an auth file nobody is asked for credentials, but a user name that is sent still
    // gives a session. The session part is taken off before the check, so one account can use many
    // sessions.
    if (context_.auth && !(hasCredentials && context_.auth->accepts(userWithoutSession(user), password)))
        return refuse(407, "Proxy Authentication Required", "auth");
    session_ = hasCredentials ? sessionOf(user) : QByteArray();

    const bool connectRequest = request_.method == "CONNECT";
    const std::optional<Target> target = parseTarget(request_.url, connectRequest);
    if (!target)
        return refuse(400, "Bad Request", "bad-target");
    if (!connectRequest && target->scheme != "http")
        return refuse(400, "Bad Request", target->scheme.isEmpty() ? "not-a-proxy-request" : "use-connect");
    targetPath_ = target->path;
    targetHost_ = hostHeader(*target);
    state_ = State::Dialing;
    dialer_.dial(target->host, target->port, !connectRequest, session_);
}

// Called after the first dial and again after each redial of the same request, so the request must
// still be in request_ and its unsent body in fromClient_.
void HttpSession::dialDone(Dialer::Outcome outcome)
{
    switch (outcome) {
    case Dialer::Outcome::Open:
        return request_.method == "CONNECT" ? startTunnel() : startForward();
    case Dialer::Outcome::NoUpstream:
        context_.pool->countUnserved();
        return refuse(503, "Service Unavailable", "no-upstream");
    case Dialer::Outcome::TargetRefused:
        return refuse(502, "Bad Gateway", "target-refused:" + ProxyTunnel::errorName(dialer_.lastError()));
    case Dialer::Outcome::Failed:
        // With no upstream left up, the failure is the pool's and counts as unserved with a 503;
        // while others are up it is a 502 for this request alone.
        if (context_.pool->upCount() == 0) {
            context_.pool->countUnserved();
            return refuse(503, "Service Unavailable", "no-upstream");
        }
        return refuse(502, "Bad Gateway", "upstreams-failed:" + ProxyTunnel::errorName(dialer_.lastError()));
    }
}

void HttpSession::startTunnel()
{
    state_ = State::Tunnel;
    // What the client sent right behind its CONNECT head goes to the relay as the first bytes for
    // the target. The relay also gets the idle time-out, as timer_ stays stopped during a tunnel.
    relay_ = new Relay(client_, dialer_.tunnel(), fromClient_.view(), context_.idleTimeout, this);
    relay_->setToClient("HTTP/1.1 200 Connection established\r\n\r\n");
    fromClient_.clear();
    // Connected before start(), so that a relay that ends at once is still logged. The one record
    // of a tunnel is written at its end, when the byte counts are known.
    connect(relay_, &Relay::finished, this, [this] {
        bytesUp_ = relay_->bytesUp();
        bytesDown_ = relay_->bytesDown();
        logRequest(200);
        finish();
    });
    relay_->start();
}

// Runs anew for each upstream tried, so the upstream head and all of the reply's state are built
// from nothing. bodyPending_ and fromClient_ are left alone: a retry happens only while no body
// byte was sent, so those already read are still at the front.
void HttpSession::startForward()
{
    state_ = State::Forward;
    const UpstreamRef &upstream = dialer_.upstream();
    toUpstream_.clear();
    toUpstream_ += request_.method;
    toUpstream_ += ' ';
    // An upstream spoken to directly needs the full URL to know the target; through a tunnel the
    // other end is the target itself, which gets path and query.
    toUpstream_ += dialer_.direct() ? request_.url : targetPath_;
    toUpstream_ += " HTTP/1.1\r\n";
    if (request_.header("Host").isEmpty()) {
        toUpstream_ += "Host: ";
        toUpstream_ += targetHost_;
        toUpstream_ += "\r\n";
    }
    toUpstream_ += endToEndHeaders(request_.headers);
    // Each request has an upstream connection of its own, whatever the client's connection does
    // afterwards.
    toUpstream_ += "Connection: close\r\n";
    if (dialer_.direct() && upstream->entry.hasUser) {
        toUpstream_ +=
            "Proxy-Authorization: Basic " + (upstream->entry.user + ':' + upstream->entry.password).toBase64() + "\r\n";
    }
    toUpstream_ += "\r\n";
    headSent_ = 0;
    reply_.reset();
    replyHeadRead_ = false;
    fromUpstream_.clear();
    replyPending_ = 0;
    toClient_.clear();
    clientSent_ = 0;
    ProxyTunnel *tunnel = dialer_.tunnel();
    connect(tunnel, &ProxyTunnel::readyRead, this, &HttpSession::pumpDown);
    connect(tunnel, &ProxyTunnel::writable, this, &HttpSession::pumpUp);
    armIdleTimer(context_.idleTimeout);
    pumpUp();
    // The reply cannot have come before the request: a read now would only
    // find nothing.
    if (state_ == State::Forward && !tunnel->notifyWhenReadable())
        pumpDown();
}

// Client to upstream: the request head, then the body as it comes, passed
// on as it came.
void HttpSession::pumpUp()
{
    ProxyTunnel *tunnel = dialer_.tunnel();
    while (state_ == State::Forward) {
        if (headSent_ < toUpstream_.size()) {
            const qint64 sent = tunnel->write(toUpstream_.constData() + headSent_, toUpstream_.size() - headSent_);
            if (sent < 0)
                return upstreamLost(true);
            if (sent == 0)
                return;
            headSent_ += sent;
            active();
            continue;
        }
        if (bodyPending_ > 0) {
            // Only bodyPending_ bytes may go: behind them the buffer can hold the client's next
            // request.
            const qint64 sent = tunnel->write(fromClient_.data(), bodyPending_);
            if (sent < 0)
                return upstreamLost(true);
            if (sent == 0)
                return;
            bodySent_ = true;
            fromClient_.consume(sent);
            bodyPending_ -= sent;
            bytesUp_ += sent;
            active();
            continue;
        }
        // Reading stops with the body's last byte; a request sent ahead waits for nextRequest().
        if (request_.complete())
            return;
        if (!fromClient_.isEmpty()) {
            // The parser moves on over these bytes, so they must not be given to it twice:
            // bodyPending_ remembers them until they are sent. bytesUp_ counts them, but not the
            // request head.
            const qsizetype body = request_.parseBody(fromClient_.view());
            if (body < 0) {
                logRequest(400, "bad-body");
                return finish();
            }
            bodyPending_ = body;
            continue;
        }
        const qint64 got = client_->read(fromClient_.space(), fromClient_.spaceSize());
        if (got == 0) {
            fromClient_.clear();
            return;
        }
        if (got < 0) {
            logRequest(0, "client-closed");
            return finish();
        }
        fromClient_.produced(got);
    }
}

// Upstream to client: the reply head read and written anew without the
// hop-by-hop headers, then the body passed on as it came.
void HttpSession::pumpDown()
{
    ProxyTunnel *tunnel = dialer_.tunnel();
    while (state_ == State::Forward) {
        if (clientSent_ < toClient_.size()) {
            // The reply's head and what of its body has come go out in one
            // write.
            if (clientSent_ == 0 && replyHeadRead_ && !takeBodyIntoHead())
                return;
            // The end of the stream may go only with the very last bytes, so not while body bytes
            // are pending behind this write.
            const bool last = closesAfter() && replyPending_ == 0;
            const qint64 sent =
                client_->write(toClient_.constData() + clientSent_, toClient_.size() - clientSent_, last);
            if (sent < 0) {
                logRequest(reply_.status, "client-closed");
                return finish();
            }
            if (sent == 0)
                return;
            // An interim reply counts as well: once a 100 Continue has gone out, the request is
            // not tried on another upstream.
            replyStarted_ = true;
            clientSent_ += sent;
            bytesDown_ += sent;
            active();
            continue;
        }
        if (replyPending_ > 0) {
            const qint64 sent = client_->write(fromUpstream_.data(), replyPending_, closesAfter());
            if (sent < 0) {
                logRequest(reply_.status, "client-closed");
                return finish();
            }
            if (sent == 0)
                return;
            fromUpstream_.consume(sent);
            replyPending_ -= sent;
            bytesDown_ += sent;
            active();
            continue;
        }
        // Reached only when toClient_ and replyPending_ are both sent, so the connection is not
        // reused or closed over unsent bytes.
        if (replyHeadRead_ && reply_.complete())
            return replyComplete();
        if (!fromUpstream_.isEmpty()) {
            if (!replyHeadRead_) {
                if (headEnd(fromUpstream_.view()) > 0) {
                    if (!readReplyHead())
                        return;
                    continue;
                }
                // A reply head past the buffer: the origin's doing, as
                // likely as the upstream's.
                if (fromUpstream_.isFull())
                    return upstreamLost(false);
            } else {
                const qsizetype body = reply_.parseBody(fromUpstream_.view());
                if (body < 0) {
                    logRequest(reply_.status, "bad-reply");
                    return finish();
                }
                replyPending_ = body;
                continue;
            }
        }
        const qint64 got = tunnel->read(fromUpstream_.space(), fromUpstream_.spaceSize());
        if (got == 0) {
            if (fromUpstream_.isEmpty())
                fromUpstream_.clear();
            return;
        }
        if (got < 0) {
            // A reply with no stated length ends when the upstream closes, so here the close is
            // its proper end.
            if (replyHeadRead_ && reply_.endsAtClose())
                return replyComplete();
            // A plain close after the reply head was read is not held against the upstream; any
            // other error, or a close before the head, is.
            if (!replyStarted_)
                return upstreamLost(tunnel->error() != ProxyTunnel::Error::Closed || !replyHeadRead_);
            logRequest(reply_.status, "reply-cut-short");
            return finish();
        }
        fromUpstream_.produced(got);
    }
}

bool HttpSession::closesAfter() const
{
    // The whole reply has come and the connection ends with it: its last
    // bytes go out with the end of the stream.
    return replyHeadRead_ && reply_.complete() && !keepAlive_;
}

bool HttpSession::takeBodyIntoHead()
{
    // Parsed only when nothing is pending, as the parser has already passed over pending bytes.
    if (replyPending_ == 0 && !fromUpstream_.isEmpty() && !reply_.complete()) {
        const qsizetype body = reply_.parseBody(fromUpstream_.view());
        if (body < 0) {
            logRequest(reply_.status, "bad-reply");
            finish();
            return false;
        }
        replyPending_ = body;
    }
    // Bounds the copy into toClient_: of 20000 pending bytes 16384 would go with the head and 3616
    // stay for pumpDown() to write from the buffer.
    const qsizetype taken = std::min<qsizetype>(replyPending_, 16384);
    if (taken > 0) {
        toClient_.append(fromUpstream_.data(), taken);
        fromUpstream_.consume(taken);
        replyPending_ -= taken;
    }
    return true;
}

// The caller has made sure that a whole head is buffered. False means that the request was given
// up or redialed, and pumpDown() must stop.
bool HttpSession::readReplyHead()
{
    const qsizetype end = headEnd(fromUpstream_.view());
    // The reply to a HEAD request has no body even when its headers state a length; without this
    // flag the session would wait for one.
    const bool parsed = reply_.parseHead(fromUpstream_.view().first(end), request_.method == "HEAD");
    fromUpstream_.consume(end);
    if (!parsed) {
        upstreamLost(true);
        return false;
    }
    // The upstream refused its own credentials: it is of no use now.
    if (reply_.status == 407 && dialer_.direct()) {
        upstreamLost(true);
        return false;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply_.status) + ' ' + reply_.reason + "\r\n"
        + endToEndHeaders(reply_.headers);
    const bool interim = reply_.status >= 100 && reply_.status < 200;
    if (interim) {
        // 100 Continue and the like: passed on, and the real reply follows.
        toClient_ += head + "\r\n";
        // The same object reads the next head. replyHeadRead_ stays false, so pumpDown() goes on
        // looking for one.
        reply_.reset();
        return true;
    }
    // A reply that ends at the close can be marked for the client only by closing its connection
    // too.
    keepAlive_ = request_.keepAlive && !reply_.endsAtClose();
    if (!keepAlive_)
        head += "Connection: close\r\n";
    else if (request_.versionMinor == 0)
        head += "Connection: keep-alive\r\n";
    toClient_ += head + "\r\n";
    replyHeadRead_ = true;
    return true;
}

void HttpSession::replyComplete()
{
    logRequest(reply_.status);
    // The old tunnel's late signals would otherwise run the pumps while the next request is in
    // hand.
    dialer_.tunnel()->disconnect(this);
    dialer_.tunnel()->closeFinished();
    if (!keepAlive_)
        return finish();
    nextRequest();
}

// Clears what belongs to one request. fromClient_ is kept, as it may hold the next request, and so
// is request_, by which timerEvent() knows a connection that was served before.
void HttpSession::nextRequest()
{
    state_ = State::Head;
    armHeadTimer();
    bodySent_ = false;
    replyStarted_ = false;
    bodyPending_ = 0;
    fromUpstream_.clear();
    toClient_.clear();
    clientSent_ = 0;
    readHead();
}

// Three ends: a redial while neither body nor reply bytes have moved, a 502 when body bytes are
// gone from the buffer and cannot be sent again, and a bare close when part of the reply is
// already with the client.
void HttpSession::upstreamLost(bool blame)
{
    if (!replyStarted_ && !bodySent_) {
        // Nothing of the reply reached the client: another upstream may
        // still answer it.
        dialer_.tunnel()->disconnect(this);
        state_ = State::Dialing;
        toClient_.clear();
        clientSent_ = 0;
        if (blame)
            ++dialer_.upstream()->failures;
        dialer_.redial(blame);
        return;
    }
    if (!replyStarted_)
        return refuse(502, "Bad Gateway", "upstream-failed");
    logRequest(reply_.status, "upstream-failed");
    finish();
}

// Replaces toClient_, so it may be called only while no byte of a reply has gone out. The note
// goes to the client and the log: 400 with "bad-target" gives the body "400 Bad Request
// (bad-target)" and a newline, 29 bytes. The pumps stop by themselves, as the state is no longer
// Forward.
void HttpSession::refuse(int status, const QByteArray &reason, const QByteArray &note)
{
    const QByteArray body = QByteArray::number(status) + ' ' + reason + " (" + note + ")\n";
    toClient_ = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n";
    // HTTP requires a 407 to name the scheme to log in with.
    if (status == 407)
        toClient_ += "Proxy-Authenticate: Basic realm=\"vandrel-serve\"\r\n";
    toClient_ += "\r\n" + body;
    clientSent_ = 0;
    logRequest(status, note);
    state_ = State::Closing;
    // Writing a refusal does not call active(), so this limits the whole of it, not the pauses.
    armIdleTimer(context_.idleTimeout);
    writeToClient();
}

void HttpSession::writeToClient()
{
    while (state_ == State::Closing && clientSent_ < toClient_.size()) {
        const qint64 sent = client_->write(toClient_.constData() + clientSent_, toClient_.size() - clientSent_);
        if (sent < 0)
            return finish();
        if (sent == 0)
            return;
        clientSent_ += sent;
    }
    if (state_ != State::Closing)
        return;
    // The client may still be sending (a head too large, a body): its bytes
    // are read and dropped until it closes, so that the refusal reaches it
    // rather than a reset; the idle timer ends the wait.
    state_ = State::Draining;
    client_->shutdownSending();
    // drain() does not call active() either: a client that keeps sending is cut off after two
    // seconds at most.
    armIdleTimer(std::min<std::chrono::milliseconds>(context_.headTimeout, std::chrono::seconds(2)));
    drain();
}

void HttpSession::drain()
{
    char sink[4096];
    while (state_ == State::Draining) {
        const qint64 got = client_->read(sink, sizeof sink);
        if (got == 0)
            return;
        if (got < 0)
            return finish();
    }
}

// Status 0 stands for a request that ended without a reply. Call it before the tunnel is closed or
// redialed, as upstream, tries and connect time are asked from the dialer.
void HttpSession::logRequest(int status, const QByteArray &note)
{
    RequestRecord record;
    record.client = client_->peer();
    record.method = request_.method.isEmpty() ? QByteArray("-") : request_.method;
    record.target = request_.url.isEmpty() ? QByteArray("-") : request_.url;
    const UpstreamRef &upstream = dialer_.upstream();
    record.upstream = upstream ? upstream->name : QByteArray();
    record.status = status;
    record.bytesUp = bytesUp_;
    record.bytesDown = bytesDown_;
    record.ms = clock_.elapsed();
    record.tries = dialer_.attempts();
    if (dialer_.tunnel() && dialer_.tunnel()->connectMs() > 0)
        record.connectMs = dialer_.tunnel()->connectMs();
    record.note = note;
    context_.log->write(record);
    if (upstream)
        context_.pool->recordRequest(upstream, status == 0 || status >= 502, double(record.ms) / 1000.0);
}

void HttpSession::finish()
{
    // Closing the sockets may lead back here; the state makes sure that finished() is emitted
    // once.
    if (state_ == State::Done)
        return;
    state_ = State::Done;
    timer_.stop();
    if (ProxyTunnel *tunnel = dialer_.tunnel())
        tunnel->close();
    // The reply's last bytes wait for the close: they leave now, not when
    // the session is deleted.
    client_->close();
    // The receiver must delete the session later, not in its slot: startForward(), for one, still
    // reads state_ after a pumpUp() that may have ended here.
    Q_EMIT finished();
}

} // namespace vandrel::serve
