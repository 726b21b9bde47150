/*
 * Splits a listen address at its last colon and refuses text whose brackets and colons disagree.
 */
#include "judge/listenaddress.h"

#include <QString>

namespace vandrel {

std::optional<ListenAddress> parseListenAddress(QStringView text)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    QStringView host = text.first(colon);
    const QStringView portText = text.sliced(colon + 1);
    const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
    if (bracketed)
        host = host.sliced(1, host.size() - 2);
    // Brackets are required exactly when the host has a colon, so "::1:80" is refused.
    const bool ipv6 = host.contains(u':');
    if (host.isEmpty() || ipv6 != bracketed)
        return std::nullopt;
    // toUInt() alone would accept "+80" or surrounding spaces. An empty port passes this loop and
    // fails in toUInt().
    for (const QChar c : portText) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const uint port = portText.toString().toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    return ListenAddress{host.toLatin1(), static_cast<quint16>(port), ipv6};
}

} // namespace vandrel
