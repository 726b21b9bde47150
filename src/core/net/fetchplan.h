#pragma once

#include "core/check/proberesult.h"
#include "core/list/proxyentry.h"
#include "core/net/testmode.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vandrel {

// What the HTTP client is told for one proxy.
struct FetchPlan
{
    // The proxy mode's proxy; nothing: connect straight to the URL's host.
    std::optional<ProxyEntry> proxy;
    QString url; // empty when no mode is chosen
    // The entry's kind, once its cells could be read.
    std::optional<ProxyKind> kind;
    // Why the row cannot be tried this way (BadEntry, NotAGateway); the fetch
    // must then not start. None otherwise.
    ProbeFailure refusal = ProbeFailure::None;
};

// The fetch that tries the proxy at `host`:`port` (cells of the list file)
// with the user's test URL. The host cell is read by parseProxyEntry, with
// `unwrittenKind` for a host without a scheme, in the proxy mode. The gateway
// modes address HTTP gateways: an entry of another kind is refused as
// NotAGateway; otherwise the URL starts with the entry's bare host and its
// port, written in decimal whatever its form in the file. A row that is no
// proxy, or a gateway with credentials (which these modes have no place
// for), is refused as BadEntry.
FetchPlan planFetch(TestMode mode, QByteArrayView host, QByteArrayView port, const QString &testUrl,
                    ProxyKind unwrittenKind = ProxyKind::Http);

// Whether `url` is an absolute http:// or https:// URL with a host, as a test
// URL must be.
bool isHttpUrl(const QString &url);

} // namespace vandrel
