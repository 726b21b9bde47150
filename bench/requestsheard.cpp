#include "requestsheard.h"

#include <QFile>

#include <cstring>

std::optional<qsizetype> requestsHeard(const QList<quint16> &ports)
{
#if defined(Q_OS_LINUX)
    // "sl local_address rem_address st tx_queue:rx_queue ...", the addresses
    // as hex "ADDRESS:PORT"; the connections a listener holds unaccepted are
    // listed with its port, established (01).
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray all = table.readAll();
    // The table writes an address as the hex of its four bytes read as one
    // number of this machine's byte order: 0100007F on a little-endian one.
    const unsigned char loopbackBytes[4] = {127, 0, 0, 1};
    quint32 raw = 0;
    std::memcpy(&raw, loopbackBytes, sizeof raw);
    const QByteArray loopback = QByteArray::number(raw, 16).toUpper().rightJustified(8, '0') + ':';
    qsizetype heard = 0;
    qsizetype from = all.indexOf('\n') + 1; // past the titles
    while (from > 0 && from < all.size()) {
        qsizetype end = all.indexOf('\n', from);
        if (end < 0)
            end = all.size();
        const QList<QByteArray> fields = all.mid(from, end - from).simplified().split(' ');
        from = end + 1;
        if (fields.size() < 5 || fields[3] != "01")
            continue;
        // The listeners are on 127.0.0.1; a socket of another address may
        // have the same port.
        if (!fields[1].startsWith(loopback))
            continue;
        bool ok = false;
        const quint16 port = quint16(fields[1].mid(loopback.size()).toUInt(&ok, 16));
        if (!ok || !ports.contains(port))
            continue;
        const qsizetype colon = fields[4].indexOf(':');
        if (colon >= 0 && fields[4].mid(colon + 1).toULongLong(&ok, 16) > 0 && ok)
            ++heard;
    }
    return heard;
#else
    Q_UNUSED(ports);
    return std::nullopt;
#endif
}
