/*
 * Turns a probe's outcome into text: the host with the scheme a kind search settled on, and a
 * fixed word for each activity, failure and blame, none of which changes the result.
 */
#include "core/check/proberesult.h"

namespace vandrel {

QByteArray ProbeResult::hostAsFound() const
{
    // Probe sets kindFound only for an entry without a written scheme, so no second scheme is put
    // before one already there. Testing kind as well keeps the dereference below valid.
    if (!kindFound || !kind)
        return host;
    return proxyKindName(*kind).toByteArray() + "://" + host;
}

QString probeActivityText(ProbeActivity activity)
{
    switch (activity) {
    case ProbeActivity::Resolving:
        return QStringLiteral("HostResolved");
    case ProbeActivity::Connected:
        return QStringLiteral("Connect");
    case ProbeActivity::Disconnected:
        return QStringLiteral("Disconnect");
    // Done has no text of its own and falls through to the null string, for which isEmpty() is
    // true.
    case ProbeActivity::Done:
        break;
    }
    return QString();
}

QString probeFailureName(ProbeFailure failure)
{
    switch (failure) {
    case ProbeFailure::None:
        return QStringLiteral("none");
    case ProbeFailure::EmptyUrl:
        return QStringLiteral("empty-url");
    case ProbeFailure::BadUrl:
        return QStringLiteral("bad-url");
    case ProbeFailure::BadEntry:
        return QStringLiteral("bad-entry");
    case ProbeFailure::Lookup:
        return QStringLiteral("lookup");
    case ProbeFailure::Refused:
        return QStringLiteral("refused");
    case ProbeFailure::ConnectTimeout:
        return QStringLiteral("connect-timeout");
    case ProbeFailure::Timeout:
        return QStringLiteral("timeout");
    case ProbeFailure::ProxyError:
        return QStringLiteral("proxy-error");
    case ProbeFailure::ProxyAuth:
        return QStringLiteral("proxy-auth");
    case ProbeFailure::ProxyTls:
        return QStringLiteral("proxy-tls");
    case ProbeFailure::BadRedirect:
        return QStringLiteral("bad-redirect");
    case ProbeFailure::Tampered:
        return QStringLiteral("tampered");
    case ProbeFailure::NotAGateway:
        return QStringLiteral("not-a-gateway");
    case ProbeFailure::TooLarge:
        return QStringLiteral("too-large");
    case ProbeFailure::Aborted:
        return QStringLiteral("aborted");
    case ProbeFailure::Transfer:
        return QStringLiteral("transfer");
    }
    // Reached only by a value outside the enumerators, which then reads as a plain transfer
    // failure.
    return QStringLiteral("transfer");
}

QString failureBlameName(FailureBlame blame)
{
    switch (blame) {
    case FailureBlame::None:
        // No blame gives an empty name, not a word such as none.
        break;
    case FailureBlame::Proxy:
        return QStringLiteral("proxy");
    case FailureBlame::Judge:
        return QStringLiteral("judge");
    case FailureBlame::Local:
        return QStringLiteral("local");
    }
    return {};
}

} // namespace vandrel
