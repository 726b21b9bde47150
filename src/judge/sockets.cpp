/*
 * Turns a listen address into a socket address, and a caller's address back into text and a port.
 * BindAddress owns the getaddrinfo result in info_ and frees it on destruction, so the pointer
 * from address() must not outlive the object. A failed conversion leaves info_ null and its
 * message in error_.
 */
#include "judge/sockets.h"

#ifdef _WIN32
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <arpa/inet.h>
#  include <netdb.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#endif

#include <cstring>

namespace vandrel {

BindAddress::BindAddress(const ListenAddress &listen)
{
    addrinfo hints{};
    hints.ai_family = listen.ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Host and port must already be numeric, which rules out lookups: a name such as "localhost"
    // fails here.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    const QByteArray port = QByteArray::number(listen.port);
    const int failure = getaddrinfo(listen.host.constData(), port.constData(), &hints, &info_);
    if (failure != 0) {
        info_ = nullptr;
        error_ = QStringLiteral("%1 is not a numeric IP%2 address")
                     .arg(QString::fromLatin1(listen.host), listen.ipv6 ? QStringLiteral("v6") : QStringLiteral("v4"));
    }
}

BindAddress::~BindAddress()
{
    if (info_)
        freeaddrinfo(info_);
}

const sockaddr *BindAddress::address() const
{
    return info_ ? info_->ai_addr : nullptr;
}

bool BindAddress::isIpv6Any() const
{
    if (!info_ || info_->ai_family != AF_INET6)
        return false;
    sockaddr_in6 address{};
    // The bytes are copied rather than read through a cast pointer, which alignment and aliasing
    // rules might not allow.
    std::memcpy(&address, info_->ai_addr, sizeof address);
    static const in6_addr any = IN6ADDR_ANY_INIT;
    return std::memcmp(&address.sin6_addr, &any, sizeof any) == 0;
}

QByteArray numericAddress(const sockaddr *address, quint16 *port)
{
    *port = 0;
    // A null address, or one of neither family below, gives empty text and port 0.
    if (!address)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        *port = ntohs(v4.sin_port);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        *port = ntohs(v6.sin6_port);
        static constexpr unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(&v6.sin6_addr, mappedPrefix, sizeof mappedPrefix) == 0) {
            in_addr v4{};
            std::memcpy(&v4, reinterpret_cast<const unsigned char *>(&v6.sin6_addr) + 12, sizeof v4);
            inet_ntop(AF_INET, &v4, text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        }
    }
    return QByteArray(text);
}

void shutdownSocket(int descriptor)
{
#ifdef _WIN32
    shutdown(static_cast<SOCKET>(descriptor), SD_BOTH);
#else
    shutdown(descriptor, SHUT_RDWR);
#endif
}

} // namespace vandrel
