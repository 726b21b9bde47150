#pragma once

#include <QByteArray>

#include <optional>

namespace vandrel::history {

// One finished probe as the history keeps it. The texts are UTF-8, made
// once when the probe ends and bound or copied as they are; a text left
// empty is stored as NULL.
struct ProbeRecord
{
    qint64 checkedAt = 0; // when it ended, milliseconds since 1970 (UTC)
    // The entry as written, scheme and credentials included, so that a pool
    // written from the history works; the port's bytes are Latin-1.
    QByteArray host;
    QByteArray port;
    QByteArray kind;        // the kind tried: "http", "socks5", ...
    QByteArray address;     // the address connected to
    QByteArray exitAddress; // the address the test page saw the request come from
    QByteArray verdict;     // "anonymous" or "non-anonymous"; empty: none
    QByteArray level;       // "transparent", "anonymous" or "elite"; empty: none
    qint64 ms = 0;
    int status = 0;     // of the final reply; 0: none came
    QByteArray failure; // the failure's name; empty: none
    QByteArray blame;   // whose fault a failure was, where known
    QByteArray judge;   // the test page's URL
    QByteArray country; // ISO 3166 code of the exit address
    std::optional<qint64> asn;
    QByteArray org; // the network's organisation

    bool working() const { return !verdict.isEmpty(); }
};

} // namespace vandrel::history
