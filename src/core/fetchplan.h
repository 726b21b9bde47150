#pragma once

#include <QByteArrayView>
#include <QString>

namespace vandrel {

// How a proxy is tried, as the item index of the test-mode choice.
enum class TestMode {
    None = -1,    // nothing chosen: every fetch fails at once
    Proxy = 0,    // the proxy is used as an HTTP proxy for the test URL
    Delegate = 1, // the proxy is a gateway: http://host:port/-_-URL
    Chained = 2,  // the proxy is a gateway: http://host:port/URL
};

// The mode for an item index; anything out of range is TestMode::None.
TestMode testModeFromIndex(int index);

// What the HTTP client is told for one proxy.
struct FetchPlan
{
    QString proxyHost; // empty: connect straight to the URL's host
    int proxyPort = 0;
    QString url; // empty when no mode is chosen
};

// The fetch that tries the proxy at `host`:`port` (cells of the list file)
// with the user's test URL. In the gateway modes the host must be a host name
// or an address (see proxyHostForCurl) and the port a whole number from 1 to
// 65535, written in decimal whatever its form in the file; for any other row
// the URL is empty, so the fetch fails at once.
FetchPlan planFetch(TestMode mode, QByteArrayView host, QByteArrayView port, const QString &testUrl);

// Whether `url` is an absolute http:// or https:// URL with a host, as a test
// URL must be.
bool isHttpUrl(const QString &url);

} // namespace vandrel
