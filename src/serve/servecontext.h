#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace vandrel {
class CurlMulti;
class SocketWatcher;
} // namespace vandrel

namespace vandrel::serve {

class AuthFile;
class RequestLog;
class UpstreamPool;

// What every client session of the server shares.
struct ServeContext
{
    UpstreamPool *pool = nullptr;
    std::shared_ptr<CurlMulti> multi;
    std::shared_ptr<SocketWatcher> watcher; // of the clients' and the open tunnels' sockets
    const AuthFile *auth = nullptr;         // null: the front ends are open
    RequestLog *log = nullptr;
    int tries = 3;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds idleTimeout{300000};
    QString proxyCaFile;
};

} // namespace vandrel::serve
