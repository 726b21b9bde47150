/*
 * Begins a TCP connect to a numeric address and later reads its outcome from the socket. start()
 * parses the address, opens the socket and leaves the state Connecting or Failed, or None when
 * there is nothing to wait for; finish() settles a Connecting one. The parsed address is kept for
 * isAddressOf() to compare with, and release() or reset() ends ownership of the socket. On Windows
 * start() does nothing and the state stays None.
 */
#include "core/net/tcpconnect.h"

#include "core/system/platform.h"

#include <QByteArray>

#if !defined(Q_OS_WIN)
#  include <arpa/inet.h>
#  include <fcntl.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <cerrno>
#  include <cstring>
#endif

namespace vandrel {

TcpConnect::~TcpConnect()
{
    reset();
}

#if defined(Q_OS_WIN)

// Here libcurl makes every connection itself.
TcpConnect::State TcpConnect::start(QByteArrayView, quint16)
{
    return State::None;
}

TcpConnect::State TcpConnect::finish(bool)
{
    return state_;
}

bool TcpConnect::isAddressOf(const curl_sockaddr &) const
{
    return false;
}

#else

namespace {

// A non-blocking socket closed on exec, as libcurl opens its own.
int openSocket(int family)
{
#  if defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC)
    // Setting both flags in the call leaves no moment in which another thread's fork and exec
    // could inherit the descriptor.
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
#  else
    const int fd = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (fd >= 0
        && (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
#  endif
}

} // namespace

TcpConnect::State TcpConnect::start(QByteArrayView host, quint16 port)
{
    reset();
    const QByteArray text = host.toByteArray(); // inet_pton wants it ended
    address_ = {};
    // inet_pton() returns 1 only for a valid address of the family asked for, so a host name fails
    // both tests and leaves with the None set by reset().
    if (sockaddr_in *v4 = &address_.v4; inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        addressLength_ = sizeof(sockaddr_in);
    } else if (sockaddr_in6 *v6 = &address_.v6; inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        addressLength_ = sizeof(sockaddr_in6);
    } else {
        return state_;
    }
    const int fd = openSocket(address_.any.sa_family);
    if (fd < 0)
        return state_; // out of descriptors, say: libcurl meets the same and says so
    socket_ = fd;
    if (::connect(fd, &address_.any, addressLength_) == 0) {
        // Closes the connected socket and clears addressLength_ too, so isAddressOf() matches
        // nothing afterwards.
        reset();
        return state_;
    }
    // A connect interrupted by a signal goes on in the background, so EINTR is waited for just
    // like EINPROGRESS.
    if (errno == EINPROGRESS || errno == EINTR) {
        state_ = State::Connecting;
    } else {
        error_ = errno;
        state_ = State::Failed;
    }
    return state_;
}

TcpConnect::State TcpConnect::finish(bool writable)
{
    if (state_ != State::Connecting)
        return state_;
    int error = 0;
    // Reading SO_ERROR also clears it in the system, so the value is kept in error_, and a settled
    // state returns above without asking again.
    socklen_t length = sizeof error;
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        // A connect under way leaves the socket unwritable; told anything
        // else without an error, it is asked whether it is connected.
        if (!writable && !curlSocketIsConnected(socket_))
            return state_;
        state_ = State::Connected;
    } else if (error != EINPROGRESS && error != EALREADY) {
        error_ = error;
        state_ = State::Failed;
    }
    return state_;
}

bool TcpConnect::isAddressOf(const curl_sockaddr &address) const
{
    if (addressLength_ == 0 || address.family != address_.any.sa_family)
        return false;
    const auto *theirs = &address.addr;
    if (address.family == AF_INET) {
        sockaddr_in their{};
        // Copied into a local of the right type, which avoids alignment and aliasing trouble; no
        // more than addrlen bytes are read, and the rest stays zero.
        std::memcpy(&their, theirs, std::min<size_t>(sizeof their, address.addrlen));
        const sockaddr_in &ours = address_.v4;
        return their.sin_port == ours.sin_port && their.sin_addr.s_addr == ours.sin_addr.s_addr;
    }
    sockaddr_in6 their{};
    std::memcpy(&their, theirs, std::min<size_t>(sizeof their, address.addrlen));
    const sockaddr_in6 &ours = address_.v6;
    // The scope counts because a link-local address such as fe80::1 can be a different host on
    // each interface. Ports are compared as stored, both in network order.
    return their.sin6_port == ours.sin6_port && their.sin6_scope_id == ours.sin6_scope_id
        && std::memcmp(&their.sin6_addr, &ours.sin6_addr, sizeof ours.sin6_addr) == 0;
}

#endif

curl_socket_t TcpConnect::release()
{
    const curl_socket_t socket = socket_;
    // From here reset() and the destructor find nothing to close; state and address stay, so
    // isAddressOf() still answers.
    socket_ = CURL_SOCKET_BAD;
    return socket;
}

void TcpConnect::reset()
{
    if (socket_ != CURL_SOCKET_BAD)
        closeCurlSocket(socket_);
    socket_ = CURL_SOCKET_BAD;
    state_ = State::None;
    error_ = 0;
#if !defined(Q_OS_WIN)
    addressLength_ = 0;
#endif
}

} // namespace vandrel
