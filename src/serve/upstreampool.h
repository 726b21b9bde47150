#pragma once

#include "core/list/proxyentry.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>

#include <array>
#include <memory>
#include <vector>

namespace vandrel::serve {

enum class Rotation { RoundRobin, Random, Fastest };

// One proxy of the pool and what the server has seen of it.
struct Upstream
{
    QByteArray key; // host cell, TAB, port cell as the list has them
    ProxyEntry entry;
    QByteArray name; // scheme://host:port, never with credentials
    bool up = true;
    double connectMs = -1; // recent connect time, a moving average; -1 before the first
    quint64 requests = 0;
    quint64 failures = 0;
    // Requests by their time, at the bounds of latencyBounds (seconds).
    static constexpr std::array<double, 8> latencyBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1, 5};
    std::array<quint64, latencyBounds.size() + 1> latencyCounts{};
    double latencySum = 0;
};

using UpstreamRef = std::shared_ptr<Upstream>;

// The upstreams the server rotates over, and the rotation: which one the
// next request leaves through, which are out, which session keeps which.
class UpstreamPool : public QObject
{
    Q_OBJECT

public:
    // With Fastest, one pick in this many goes round the others, so that
    // their figures stay fresh.
    static constexpr int FastestShare = 5;
    // A session that named no request for this long is forgotten.
    static constexpr qint64 SessionIdleMs = 30 * 60 * 1000;
    static constexpr qsizetype MaxSessions = 100000;

    explicit UpstreamPool(Rotation rotation = Rotation::RoundRobin, int rotateEvery = 1, QObject *parent = nullptr);

    // The pool becomes `entries` (key, entry): those already known keep
    // their figures, and every one is up, out ones included: the list is
    // the checker's word, fresher than what was seen of them here. With
    // `fresh`, an out one comes back only when its key is in it. Returns
    // those that were out and came back.
    std::vector<UpstreamRef> replace(const std::vector<std::pair<QByteArray, ProxyEntry>> &entries,
                                     const QSet<QByteArray> *fresh = nullptr);

    // Sessions by rendezvous hashing rather than by a table: a session's
    // upstream is the one up (and not tried) that scores highest for its
    // name, the same in every worker process that sees the same upstreams
    // up, with nothing shared between them. Off: a session keeps the
    // upstream the rotation gave it while that one is up.
    void setSessionsByHash(bool byHash) { sessionsByHash_ = byHash; }

    // The upstream for the next request, none of `tried`; a session's own
    // while it is up. Null when none is up.
    UpstreamRef pick(const QByteArray &session, const std::vector<UpstreamRef> &tried);
    // The request through `upstream` could not reach it: it is out until a
    // check brings it back.
    void takeOut(const UpstreamRef &upstream);
    void bringBack(const UpstreamRef &upstream);
    // A connection through `upstream` took `ms` to open.
    void recordConnect(const UpstreamRef &upstream, qint64 ms);
    void recordRequest(const UpstreamRef &upstream, bool failed, double seconds);

    const std::vector<UpstreamRef> &upstreams() const { return upstreams_; }
    qsizetype upCount() const;
    // Total of requests that found no upstream at all.
    quint64 unserved() const { return unserved_; }
    void countUnserved() { ++unserved_; }

Q_SIGNALS:
    void takenOut(const vandrel::serve::UpstreamRef &upstream);

private:
    UpstreamRef nextInTurn(const std::vector<UpstreamRef> &tried);
    UpstreamRef fastest(const std::vector<UpstreamRef> &tried);
    UpstreamRef randomOne(const std::vector<UpstreamRef> &tried);
    UpstreamRef byHash(const QByteArray &session, const std::vector<UpstreamRef> &tried) const;

    struct Session
    {
        std::weak_ptr<Upstream> upstream;
        QElapsedTimer lastUsed;
    };

    Rotation rotation_;
    int rotateEvery_;
    std::vector<UpstreamRef> upstreams_;
    size_t turn_ = 0;  // round-robin position
    int usesLeft_ = 0; // of the one in turn
    bool haveTurn_ = false;
    bool sessionsByHash_ = false;
    quint64 picks_ = 0;
    quint64 unserved_ = 0;
    QHash<QByteArray, Session> sessions_;
};

// The name an upstream is shown by: its scheme, host and port, without
// credentials.
QByteArray upstreamName(const ProxyEntry &entry);

// The session a proxy user name asks for: NAME in "user-session-NAME", or
// empty.
QByteArray sessionOf(const QByteArray &user);
// The user name without its session part.
QByteArray userWithoutSession(const QByteArray &user);

} // namespace vandrel::serve
