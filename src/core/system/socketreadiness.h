#pragma once

#include <curl/curl.h>

#include <QtGlobal>

#include <functional>
#include <memory>

namespace vandrel {

// Which of a multi handle's sockets are ready, told through the Qt event loop
// of the current thread. On Linux the sockets sit in one epoll descriptor,
// which the loop watches with one socket notifier, so that a socket costs the
// same whether ten or ten thousand are watched; elsewhere each socket has
// notifiers of its own. The handler runs from the event loop (or from
// dispatch()), never from inside watch() or forget(), and may call both.
class SocketReadiness
{
public:
    // The socket and what it is ready for: CURL_CSELECT_IN, _OUT, _ERR.
    using Handler = std::function<void(curl_socket_t socket, int events)>;
    // Sockets told at most in one go, before the loop gets its turn again.
    static constexpr int Batch = 512;

    explicit SocketReadiness(Handler handler);
    ~SocketReadiness();
    SocketReadiness(const SocketReadiness &) = delete;
    SocketReadiness &operator=(const SocketReadiness &) = delete;

    // False when the system would not give what it needs (no epoll
    // descriptor): nothing is ever told then.
    bool isValid() const;
    // Watches `socket` for what libcurl asks: CURL_POLL_IN, _OUT or _INOUT
    // (CURL_POLL_REMOVE as forget()). False when the system refused.
    bool watch(curl_socket_t socket, int what);
    // The same, told once: then nothing more until it is watched again.
    // Where epoll is, the system itself stops telling (EPOLLONESHOT), so
    // watching it again is one call, not a removal and an addition.
    bool watchOnce(curl_socket_t socket, int what);
    // Stops watching `socket`; for one about to be closed, too.
    void forget(curl_socket_t socket);
    // The same for a socket that is closed right after, and nowhere else
    // open: the close itself takes it out of the system's set, so it is not
    // told first.
    void forgetClosing(curl_socket_t socket);
    qsizetype watchedCount() const;

    // Tells the handler of up to Batch sockets ready now, without waiting:
    // how many. Where readiness can only come from the loop, 0.
    int dispatch();
    // Whether the last dispatch from the loop found more sockets ready than
    // it could tell: the loop is behind.
    bool behind() const;

private:
    bool watch(curl_socket_t socket, int what, bool once);

    struct State;
    std::unique_ptr<State> s_;
};

} // namespace vandrel
