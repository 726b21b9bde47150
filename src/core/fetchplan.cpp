#include "core/fetchplan.h"

#include "core/urlparts.h"

namespace vandrel {

TestMode testModeFromIndex(int index)
{
    switch (index) {
    case 0:
        return TestMode::Proxy;
    case 1:
        return TestMode::Delegate;
    case 2:
        return TestMode::Chained;
    default:
        return TestMode::None;
    }
}

FetchPlan planFetch(TestMode mode, QByteArrayView host, QByteArrayView port, const QString &testUrl,
                    ProxyKind unwrittenKind)
{
    FetchPlan plan;
    if (mode != TestMode::Proxy && mode != TestMode::Delegate && mode != TestMode::Chained)
        return plan;
    // The gateway is an HTTP server whatever the kind asked for the others.
    const ProxySpecResult parsed =
        parseProxySpec(host, port, mode == TestMode::Proxy ? unwrittenKind : ProxyKind::Http);
    if (!parsed.ok()) {
        plan.refusal = ProbeFailure::BadEntry;
        return plan;
    }
    const ProxySpec &spec = parsed.spec;
    plan.kind = spec.kind;
    if (mode == TestMode::Proxy) {
        plan.proxy = spec;
        plan.url = testUrl;
        return plan;
    }
    if (spec.kind != ProxyKind::Http) {
        plan.refusal = ProbeFailure::NotAGateway;
        return plan;
    }
    // The URL is made of the bare host and the port alone, so nothing of the
    // cell can send the request elsewhere.
    if (spec.hasUser) {
        plan.refusal = ProbeFailure::BadEntry;
        return plan;
    }
    plan.url = QStringLiteral("http://") + QString::fromLatin1(spec.hostForCurl()) + u':' + QString::number(spec.port)
        + (mode == TestMode::Delegate ? QStringLiteral("/-_-") : QStringLiteral("/")) + testUrl;
    return plan;
}

bool isHttpUrl(const QString &url)
{
    return !httpUrlHost(url.toUtf8()).isEmpty();
}

} // namespace vandrel
