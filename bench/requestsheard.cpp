#include "requestsheard.h"

#include <QFile>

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
        bool ok = false;
        const quint16 port = quint16(fields[1].mid(fields[1].indexOf(':') + 1).toUInt(&ok, 16));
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
