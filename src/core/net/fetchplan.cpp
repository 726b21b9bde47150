#include "core/net/fetchplan.h"

#include "core/net/urlparts.h"

namespace vandrel {

FetchPlan planFetch(TestMode mode, QByteArrayView host, QByteArrayView port, const QString &testUrl,
                    ProxyKind unwrittenKind)
{
    FetchPlan plan;
    if (mode != TestMode::Proxy && mode != TestMode::Delegate && mode != TestMode::Chained)
        return plan;
    // The gateway is an HTTP server whatever the kind asked for the others.
    const ProxyEntryResult parsed =
        parseProxyEntry(host, port, mode == TestMode::Proxy ? unwrittenKind : ProxyKind::Http);
    if (!parsed.ok()) {
        plan.refusal = ProbeFailure::BadEntry;
        return plan;
    }
    const ProxyEntry &entry = parsed.entry;
    plan.kind = entry.kind;
    if (mode == TestMode::Proxy) {
        plan.proxy = entry;
        plan.url = testUrl;
        return plan;
    }
    if (entry.kind != ProxyKind::Http) {
        plan.refusal = ProbeFailure::NotAGateway;
        return plan;
    }
    // The URL is made of the bare host and the port alone, so nothing of the
    // cell can send the request elsewhere.
    if (entry.hasUser) {
        plan.refusal = ProbeFailure::BadEntry;
        return plan;
    }
    plan.url = QStringLiteral("http://") + QString::fromLatin1(entry.hostForCurl()) + u':' + QString::number(entry.port)
        + (mode == TestMode::Delegate ? QStringLiteral("/-_-") : QStringLiteral("/")) + testUrl;
    return plan;
}

bool isHttpUrl(const QString &url)
{
    return !httpUrlHost(url.toUtf8()).isEmpty();
}

} // namespace vandrel
