#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vandrel::history {

// One finished probe as the history keeps it. Texts left empty are stored
// as NULL.
struct ProbeRecord
{
    qint64 checkedAt = 0; // when it ended, milliseconds since 1970 (UTC)
    // The entry as written, scheme and credentials included, so that a pool
    // written from the history works.
    QByteArray host;
    QByteArray port;
    QString kind;        // the kind tried: "http", "socks5", ...
    QString address;     // the address connected to
    QString exitAddress; // the address the test page saw the request come from
    QString verdict;     // "anonymous" or "non-anonymous"; empty: none
    QString level;       // "transparent", "anonymous" or "elite"; empty: none
    qint64 ms = 0;
    int status = 0;  // of the final reply; 0: none came
    QString failure; // the failure's name; empty: none
    QString blame;   // whose fault a failure was, where known
    QString judge;   // the test page's URL
    QString country; // ISO 3166 code of the exit address
    std::optional<qint64> asn;
    QString org; // the network's organisation

    bool working() const { return !verdict.isEmpty(); }
};

} // namespace vandrel::history
