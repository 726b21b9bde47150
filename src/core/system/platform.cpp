#include "core/system/platform.h"

#if defined(Q_OS_WIN)
#  include <winsock2.h>
#else
#  include <csignal>
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

#if defined(Q_OS_LINUX)
#  include <QDir>
#endif

namespace vandrel {

bool curlSocketIsConnected(curl_socket_t socket)
{
    // getpeername() only answers for a connected socket; unlike
    // getsockopt(SO_ERROR) it does not consume a failed connect's error.
    sockaddr_storage peer{};
#if defined(Q_OS_WIN)
    int length = int(sizeof peer);
#else
    socklen_t length = sizeof peer;
#endif
    return getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
}

int closeCurlSocket(curl_socket_t socket)
{
#if defined(Q_OS_WIN)
    return closesocket(socket);
#else
    return close(socket);
#endif
}

void raiseOpenFileLimit()
{
#if !defined(Q_OS_WIN)
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

void ignoreWriteSignals()
{
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

qint64 openFilesLeft()
{
#if defined(Q_OS_WIN)
    // Sockets on Windows are not bound by the C runtime's file limit.
    return -1;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    const qint64 soft = qint64(limit.rlim_cur);
#  if defined(Q_OS_LINUX)
    // Every entry of /proc/self/fd is an open descriptor.
    const qint64 open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
#  else
    qint64 open = 0;
    for (int fd = 0; fd < soft && fd < 65536; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            ++open;
    }
#  endif
    return soft - open;
#endif
}

} // namespace vandrel
