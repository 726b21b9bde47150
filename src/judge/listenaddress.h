#pragma once

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace vandrel {

// Where the judge listens: a numeric host and a port, written
// "127.0.0.1:8080", "0.0.0.0:8080" or "[::]:8080". Port 0 lets the system
// pick a free one.
struct ListenAddress
{
    QByteArray host; // without brackets: "::1"
    quint16 port = 0;
    bool ipv6 = false;
};

// The address in `text`, or nothing when it is not of that form. Whether
// the host is a valid address is left to the system that binds it.
std::optional<ListenAddress> parseListenAddress(QStringView text);

} // namespace vandrel
