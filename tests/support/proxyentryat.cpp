/*
 * Makes proxy entries for tests through the list's own parser, so a refused host or port gives
 * nothing in one form and ends the program in the other.
 */
#include "proxyentryat.h"

#include <QtGlobal>

std::optional<vandrel::ProxyEntry> proxyEntryAt(const QString &host, int port)
{
    const vandrel::ProxyEntryResult result = vandrel::parseProxyEntry(host.toLatin1(), QByteArray::number(port));
    if (!result.ok())
        return std::nullopt;
    return result.entry;
}

vandrel::ProxyEntry httpProxyAt(const QString &host, int port)
{
    const std::optional<vandrel::ProxyEntry> entry = proxyEntryAt(host, port);
    if (!entry)
        qFatal("no proxy entry for %s:%d", qPrintable(host), port);
    return *entry;
}
