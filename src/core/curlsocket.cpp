#include "core/curlsocket.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#  include <winsock2.h>
#else
#  include <sys/socket.h>
#  include <unistd.h>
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

} // namespace vandrel
