#include "core/fetchplan.h"

#include "core/fields.h"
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

FetchPlan planFetch(TestMode mode, QByteArrayView host, QByteArrayView port, const QString &testUrl)
{
    FetchPlan plan;
    if (mode == TestMode::Proxy) {
        // Hosts are 8-bit text of the list file, one character a byte; the
        // HTTP client refuses a proxy that is no host or port.
        plan.proxyHost = QString::fromLatin1(host);
        plan.proxyPort = toInteger(port).value_or(0);
        plan.url = testUrl;
        return plan;
    }
    if (mode != TestMode::Delegate && mode != TestMode::Chained)
        return plan;

    // The row becomes the start of the URL, so it must be a host and a port
    // and nothing else: a user name, a path or a second port in it would send
    // the request elsewhere. Any other row gets no URL and fails at once.
    const QByteArray gateway = proxyHostForCurl(host);
    const qint32 portNumber = toInteger(port).value_or(0);
    if (gateway.isEmpty() || portNumber < 1 || portNumber > 65535)
        return plan;
    plan.url = QStringLiteral("http://") + QString::fromLatin1(gateway) + u':' + QString::number(portNumber)
        + (mode == TestMode::Delegate ? QStringLiteral("/-_-") : QStringLiteral("/")) + testUrl;
    return plan;
}

bool isHttpUrl(const QString &url)
{
    return !httpUrlHost(url.toUtf8()).isEmpty();
}

} // namespace vandrel
