#pragma once

#include "judge/listenaddress.h"

#include <QByteArray>
#include <QString>

struct addrinfo;
struct sockaddr;

namespace vandrel {

// A listen address turned into the socket address the system binds,
// without any name lookup: the host must be a numeric address.
class BindAddress
{
public:
    explicit BindAddress(const ListenAddress &listen);
    ~BindAddress();
    BindAddress(const BindAddress &) = delete;
    BindAddress &operator=(const BindAddress &) = delete;

    bool isValid() const { return info_ != nullptr; }
    QString errorString() const { return error_; }
    const sockaddr *address() const;
    // True for "::", where one socket serves IPv6 and IPv4 callers.
    bool isIpv6Any() const;

private:
    addrinfo *info_ = nullptr;
    QString error_;
};

// The numeric text of a caller's address, an IPv4 caller on an IPv6 socket
// (::ffff:1.2.3.4) shown as the IPv4 address it is; `port` gets its port.
QByteArray numericAddress(const sockaddr *address, quint16 *port);

// Ends both directions of a connection without closing its descriptor, which
// stays its owner's to close.
void shutdownSocket(int descriptor);

} // namespace vandrel
