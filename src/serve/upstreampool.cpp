/*
 * Keeps the list of upstreams and chooses one for each pick. replace() sets the list, takeOut()
 * and bringBack() switch members off and on, and pick() passes over those that are out or already
 * tried. A session name gets the same upstream again, either by a hash that needs no memory or by
 * an entry in sessions_. recordConnect() feeds the average that fastest() compares, and
 * recordRequest() fills the counters.
 */
#include "serve/upstreampool.h"

#include <QRandomGenerator>

#include <algorithm>

namespace vandrel::serve {

namespace {

bool isTried(const std::vector<UpstreamRef> &tried, const UpstreamRef &upstream)
{
    // Compares the pointers, so two upstreams with equal entries still count as different.
    return std::find(tried.begin(), tried.end(), upstream) != tried.end();
}

constexpr QByteArrayView sessionMark = "-session-";

} // namespace

QByteArray upstreamName(const ProxyEntry &entry)
{
    return proxyKindName(entry.kind).toByteArray() + "://" + entry.hostForCurl() + ':' + QByteArray::number(entry.port);
}

// "joe-session-a" gives "a" here and "joe" in userWithoutSession(). The first mark counts, and a
// user without one has an empty session, which pick() treats as none.
QByteArray sessionOf(const QByteArray &user)
{
    const qsizetype at = user.indexOf(sessionMark);
    return at < 0 ? QByteArray() : user.sliced(at + sessionMark.size());
}

QByteArray userWithoutSession(const QByteArray &user)
{
    const qsizetype at = user.indexOf(sessionMark);
    return at < 0 ? user : user.first(at);
}

UpstreamPool::UpstreamPool(Rotation rotation, int rotateEvery, QObject *parent)
    : QObject(parent)
    , rotation_(rotation)
    , rotateEvery_(std::max(rotateEvery, 1))
{
}

// An upstream whose key was known keeps its object, and with it its figures, its state and the
// sessions pointing to it; its entry is not updated. With `fresh` null each listed upstream that
// was out comes back, otherwise only those whose key is in it. Returns the ones this call switched
// to up.
std::vector<UpstreamRef> UpstreamPool::replace(const std::vector<std::pair<QByteArray, ProxyEntry>> &entries,
                                               const QSet<QByteArray> *fresh)
{
    QHash<QByteArray, UpstreamRef> known;
    for (const UpstreamRef &upstream : upstreams_)
        known.insert(upstream->key, upstream);
    std::vector<UpstreamRef> next;
    next.reserve(entries.size());
    QHash<QByteArray, bool> seen;
    std::vector<UpstreamRef> back;
    for (const auto &[key, entry] : entries) {
        // The first entry with a key wins; later ones are dropped.
        if (seen.contains(key))
            continue;
        seen.insert(key, true);
        UpstreamRef upstream = known.value(key);
        if (!upstream) {
            upstream = std::make_shared<Upstream>();
            upstream->key = key;
            upstream->entry = entry;
            upstream->name = upstreamName(entry);
        }
        if (!upstream->up && (!fresh || fresh->contains(key))) {
            upstream->up = true;
            back.push_back(upstream);
        }
        next.push_back(std::move(upstream));
    }
    upstreams_ = std::move(next);
    // The turn is an index, so a shorter list can leave it past the end; nextInTurn() then starts
    // again at 0.
    if (turn_ >= upstreams_.size()) {
        haveTurn_ = false;
        usesLeft_ = 0;
    }
    return back;
}

qsizetype UpstreamPool::upCount() const
{
    return std::count_if(upstreams_.begin(), upstreams_.end(), [](const UpstreamRef &u) { return u->up; });
}

namespace {

// FNV-1a over the bytes, then a finaliser that spreads them: the same in
// every process (Qt's qHash is seeded anew in each).
quint64 rendezvousScore(const QByteArray &session, const QByteArray &key)
{
    quint64 h = 14695981039346656037ULL;
    const auto add = [&h](const QByteArray &bytes) {
        for (const char c : bytes) {
            h ^= quint8(c);
            h *= 1099511628211ULL;
        }
    };
    add(session);
    // A separator between the two parts: without it, "ab" with "c" would score the same as "a"
    // with "bc".
    h ^= 0xff;
    h *= 1099511628211ULL;
    add(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

} // namespace

// The highest score wins, so each process with the same list picks the same upstream for a
// session. When one goes out, only its own sessions move, each to its next best score, and they
// return when it is up again. On equal scores the earlier one stays.
UpstreamRef UpstreamPool::byHash(const QByteArray &session, const std::vector<UpstreamRef> &tried) const
{
    UpstreamRef best;
    quint64 bestScore = 0;
    for (const UpstreamRef &upstream : upstreams_) {
        if (!upstream->up || isTried(tried, upstream))
            continue;
        const quint64 score = rendezvousScore(session, upstream->key);
        if (!best || score > bestScore) {
            best = upstream;
            bestScore = score;
        }
    }
    return best;
}

UpstreamRef UpstreamPool::pick(const QByteArray &session, const std::vector<UpstreamRef> &tried)
{
    if (sessionsByHash_ && !session.isEmpty())
        return byHash(session, tried);
    Session *sticky = nullptr;
    if (!session.isEmpty()) {
        auto found = sessions_.find(session);
        if (found != sessions_.end()) {
            sticky = &*found;
            // Only a weak reference is kept, so a session does not hold on to an upstream that
            // replace() dropped. One still alive elsewhere must also be in the list to be used.
            const UpstreamRef kept = sticky->upstream.lock();
            const bool inPool = kept && std::find(upstreams_.begin(), upstreams_.end(), kept) != upstreams_.end();
            if (inPool && kept->up && !isTried(tried, kept)) {
                sticky->lastUsed.start();
                return kept;
            }
        }
    }
    UpstreamRef chosen;
    switch (rotation_) {
    case Rotation::RoundRobin:
        chosen = nextInTurn(tried);
        break;
    case Rotation::Random:
        chosen = randomOne(tried);
        break;
    case Rotation::Fastest:
        // Every FastestShare-th pick goes by turn, so the others get connections too and not just
        // the current fastest.
        chosen = ++picks_ % FastestShare == 0 ? nextInTurn(tried) : fastest(tried);
        break;
    }
    if (chosen && !session.isEmpty()) {
        if (!sticky) {
            // Idle sessions are cleared out only when the table is full. If it is still full
            // afterwards, the pick is served but not remembered.
            if (sessions_.size() >= MaxSessions) {
                for (auto it = sessions_.begin(); it != sessions_.end();)
                    it = it->lastUsed.hasExpired(SessionIdleMs) ? sessions_.erase(it) : std::next(it);
            }
            if (sessions_.size() < MaxSessions)
                sticky = &sessions_[session];
        }
        if (sticky) {
            // Also moves an existing session whose upstream is out, gone or already tried. When
            // nothing was chosen the old entry stays as it was.
            sticky->upstream = chosen;
            sticky->lastUsed.start();
        }
    }
    return chosen;
}

// The one in turn, which serves rotateEvery picks before the next one
// takes over; one that is out or already tried is passed over.
UpstreamRef UpstreamPool::nextInTurn(const std::vector<UpstreamRef> &tried)
{
    const size_t count = upstreams_.size();
    // Each upstream is looked at once at most, so the loop ends when none is usable, and an empty
    // list never reaches the modulo. With rotateEvery 2 and A, B, C up, the picks run A A B B C C
    // A.
    for (size_t step = 0; step < count; ++step) {
        if (usesLeft_ <= 0) {
            turn_ = haveTurn_ ? (turn_ + 1) % count : 0;
            haveTurn_ = true;
            usesLeft_ = rotateEvery_;
        }
        const UpstreamRef &candidate = upstreams_[turn_ % count];
        if (candidate->up && !isTried(tried, candidate)) {
            --usesLeft_;
            return candidate;
        }
        // Gives up the remaining uses of this one, which makes the next step move on.
        usesLeft_ = 0;
    }
    return {};
}

UpstreamRef UpstreamPool::fastest(const std::vector<UpstreamRef> &tried)
{
    UpstreamRef best;
    for (const UpstreamRef &candidate : upstreams_) {
        if (!candidate->up || isTried(tried, candidate))
            continue;
        // One never measured goes first, to be measured.
        if (!best || candidate->connectMs < best->connectMs)
            best = candidate;
    }
    return best;
}

UpstreamRef UpstreamPool::randomOne(const std::vector<UpstreamRef> &tried)
{
    std::vector<const UpstreamRef *> candidates;
    for (const UpstreamRef &candidate : upstreams_) {
        if (candidate->up && !isTried(tried, candidate))
            candidates.push_back(&candidate);
    }
    if (candidates.empty())
        return {};
    // The pointers stay valid because upstreams_ does not change in between. bounded(n) gives 0 to
    // n - 1, so n must not be 0.
    return *candidates[QRandomGenerator::global()->bounded(quint32(candidates.size()))];
}

// Does nothing for one already out, so takenOut() comes once each time it goes out. One no longer
// in the list is marked but not announced.
void UpstreamPool::takeOut(const UpstreamRef &upstream)
{
    if (!upstream->up)
        return;
    upstream->up = false;
    if (std::find(upstreams_.begin(), upstreams_.end(), upstream) != upstreams_.end())
        Q_EMIT takenOut(upstream);
}

void UpstreamPool::bringBack(const UpstreamRef &upstream)
{
    upstream->up = true;
}

// A moving average in which the newest time weighs 0.3; a negative value means not measured yet.
// 100 ms followed by 200 ms gives 0.7 * 100 + 0.3 * 200 = 130.
void UpstreamPool::recordConnect(const UpstreamRef &upstream, qint64 ms)
{
    upstream->connectMs = upstream->connectMs < 0 ? double(ms) : 0.7 * upstream->connectMs + 0.3 * double(ms);
}

void UpstreamPool::recordRequest(const UpstreamRef &upstream, bool failed, double seconds)
{
    ++upstream->requests;
    if (failed)
        ++upstream->failures;
    // Finds the first bound not below the time, so a time equal to a bound falls in that bound's
    // bucket. Times above the last bound land one past it, so latencyCounts needs one slot more
    // than latencyBounds. The counts are not cumulative.
    size_t bucket = 0;
    while (bucket < Upstream::latencyBounds.size() && seconds > Upstream::latencyBounds[bucket])
        ++bucket;
    ++upstream->latencyCounts[bucket];
    upstream->latencySum += seconds;
}

} // namespace vandrel::serve
