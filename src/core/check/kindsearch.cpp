#include "core/check/kindsearch.h"

namespace vandrel {

namespace {

constexpr ProxyKind SearchOrder[] = {ProxyKind::Http, ProxyKind::Https, ProxyKind::Socks5, ProxyKind::Socks4};

} // namespace

QList<ProxyKind> kindsToTry(QByteArrayView hostCell, QByteArrayView portCell)
{
    QList<ProxyKind> kinds;
    for (const ProxyKind kind : SearchOrder) {
        if (parseProxyEntry(hostCell, portCell, kind).ok())
            kinds.append(kind);
    }
    return kinds;
}

KindStep kindStep(const ProbeResult &attempt, bool reachedPage, bool kindsLeft)
{
    if (reachedPage)
        return KindStep::Found;
    if (!kindsLeft)
        return KindStep::Stop;
    switch (attempt.failure) {
    case ProbeFailure::None:
        // A reply, but not the test page: Tor's SOCKS port answers HTTP with
        // "501 Tor is not an HTTP Proxy". A proxy that wants credentials has
        // told its kind.
        return attempt.status == 401 || attempt.status == 407 ? KindStep::Stop : KindStep::TryNext;
    case ProbeFailure::ProxyError: // it spoke none of this kind's protocol
    case ProbeFailure::Transfer:   // it broke off the exchange, or its TLS is no TLS
        return KindStep::TryNext;
    default:
        return KindStep::Stop;
    }
}

} // namespace vandrel
