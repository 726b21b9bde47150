/*
 * Wraps the POSIX socket calls so that callers get plain results instead of errno. listenOn()
 * makes the listening descriptor and acceptOne() takes connections from it. Both return
 * descriptors that are non-blocking and closed on exec, and the caller ends them with
 * closeDescriptor(). readSome() and writeSome() then move bytes, repeating a call that a signal
 * interrupted. No state is kept between calls.
 */
#include "serve/socketio.h"

#include "judge/sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vandrel::serve {

namespace {

void makeNonBlocking(int descriptor)
{
    // The current flags are read first so that the others stay set.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    // Acts at exec only: a forked process still has the descriptor.
    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

} // namespace

int listenOn(const ListenAddress &address, QString *error)
{
    const BindAddress bind(address);
    if (!bind.isValid()) {
        *error = bind.errorString();
        return -1;
    }
    const int descriptor = socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int on = 1;
    // Lets the port be bound again while old connections on it are in TIME_WAIT; without it a
    // quick restart could fail with "address in use".
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Linux hands it on to every connection accepted: one call here, not
    // one a connection.
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The any-address of IPv6 then takes IPv4 callers too, whatever the system's default is.
    if (bind.isIpv6Any()) {
        const int off = 0;
        setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    const socklen_t length = address.ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::bind(descriptor, bind.address(), length) != 0 || ::listen(descriptor, 1024) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        // errno has been turned into text by now: close() may overwrite it.
        close(descriptor);
        return -1;
    }
    makeNonBlocking(descriptor);
    return descriptor;
}

quint16 boundPort(int descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    quint16 port = 0;
    numericAddress(reinterpret_cast<const sockaddr *>(&address), &port);
    return port;
}

int acceptOne(int listener, QByteArray *peer)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Non-blocking and closed on exec in the one call: three calls fewer a
    // connection.
    const int descriptor =
        accept4(listener, reinterpret_cast<sockaddr *>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0)
        return -1;
#if !defined(Q_OS_LINUX)
    // Elsewhere a connection may not have the listener's TCP_NODELAY.
    const int on = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#endif
    quint16 port = 0;
    *peer = numericAddress(reinterpret_cast<const sockaddr *>(&address), &port);
    return descriptor;
}

qint64 readSome(int descriptor, char *data, qint64 size)
{
    for (;;) {
        // `size` must be above 0: recv() returns 0 for an empty buffer too, which would read as
        // the end of the stream.
        const ssize_t got = recv(descriptor, data, size_t(size), 0);
        if (got >= 0)
            return qint64(got);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? WouldBlock : Failed;
    }
}

qint64 writeSome(int descriptor, const char *data, qint64 size, bool more)
{
#if defined(MSG_MORE)
    // Without MSG_NOSIGNAL, sending to a peer that has closed raises SIGPIPE, which ends the
    // process by default.
    const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
#else
    Q_UNUSED(more);
    const int flags = MSG_NOSIGNAL;
#endif
    for (;;) {
        const ssize_t sent = send(descriptor, data, size_t(size), flags);
        if (sent >= 0)
            return qint64(sent);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : Failed;
    }
}

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
}

void shutdownSending(int descriptor)
{
    shutdown(descriptor, SHUT_WR);
}

// Counts the affinity mask, not the machine's cores: a process pinned to 2 of 8 cores gets 2. When
// the mask cannot be read the answer is 1.
int availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

} // namespace vandrel::serve
