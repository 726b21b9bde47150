#include "core/fetchplan.h"

#include "core/fields.h"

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
    // Hosts and ports are 8-bit text of the list file, one character a byte.
    const QString hostText = QString::fromLatin1(host);
    const QString portText = QString::fromLatin1(port);
    FetchPlan plan;
    switch (mode) {
    case TestMode::Proxy:
        plan.proxyHost = hostText;
        plan.proxyPort = toInteger(port).value_or(0);
        plan.url = testUrl;
        break;
    case TestMode::Delegate:
        plan.url = QStringLiteral("http://") + hostText + u':' + portText + QStringLiteral("/-_-") + testUrl;
        break;
    case TestMode::Chained:
        plan.url = QStringLiteral("http://") + hostText + u':' + portText + u'/' + testUrl;
        break;
    case TestMode::None:
        break;
    }
    return plan;
}

} // namespace vandrel
