#include "core/system/socketreadiness.h"

#include <QSocketNotifier>

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

namespace vandrel {

struct SocketReadiness::State
{
    Handler handler;
    int epoll = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unordered_map<int, quint32> watched; // what each socket in the set is watched for
    bool behind = false;
    epoll_event ready[Batch];
};

namespace {

quint32 epollEvents(int what)
{
    quint32 events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT)
        events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
        events |= EPOLLOUT;
    return events;
}

// A peer's close reads as the end of the stream; an error as itself.
int curlEvents(quint32 events)
{
    int curl = 0;
    if (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP))
        curl |= CURL_CSELECT_IN;
    if (events & EPOLLOUT)
        curl |= CURL_CSELECT_OUT;
    if (events & EPOLLERR)
        curl |= CURL_CSELECT_ERR;
    return curl;
}

} // namespace

SocketReadiness::SocketReadiness(Handler handler)
    : s_(std::make_unique<State>())
{
    s_->handler = std::move(handler);
    s_->epoll = epoll_create1(EPOLL_CLOEXEC);
    if (s_->epoll < 0)
        return;
    s_->notifier = std::make_unique<QSocketNotifier>(qintptr(s_->epoll), QSocketNotifier::Read);
    QObject::connect(s_->notifier.get(), &QSocketNotifier::activated, s_->notifier.get(),
                     [this] { s_->behind = dispatch() == Batch; });
}

SocketReadiness::~SocketReadiness()
{
    s_->notifier.reset();
    if (s_->epoll >= 0)
        close(s_->epoll);
}

bool SocketReadiness::isValid() const
{
    return s_->epoll >= 0;
}

bool SocketReadiness::watch(curl_socket_t socket, int what)
{
    return watch(socket, what, false);
}

bool SocketReadiness::watchOnce(curl_socket_t socket, int what)
{
    return watch(socket, what, true);
}

bool SocketReadiness::watch(curl_socket_t socket, int what, bool once)
{
    if (what == CURL_POLL_REMOVE) {
        forget(socket);
        return true;
    }
    if (s_->epoll < 0)
        return false;
    epoll_event event{};
    event.events = epollEvents(what) | (once ? quint32(EPOLLONESHOT) : 0U);
    event.data.fd = socket;
    const auto known = s_->watched.find(socket);
    if (known != s_->watched.end() && known->second == event.events)
        return true;
    // A socket closed without forget() has left the set by itself, and its
    // number may be back as another socket: either way round is tried.
    int op = known == s_->watched.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    int result = epoll_ctl(s_->epoll, op, socket, &event);
    if (result != 0 && (errno == ENOENT || errno == EEXIST)) {
        op = errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        result = epoll_ctl(s_->epoll, op, socket, &event);
    }
    if (result != 0) {
        s_->watched.erase(socket);
        return false;
    }
    s_->watched[socket] = event.events;
    return true;
}

void SocketReadiness::forget(curl_socket_t socket)
{
    if (s_->watched.erase(socket) == 0)
        return;
    // Fails only for a socket already closed, which has left the set.
    epoll_ctl(s_->epoll, EPOLL_CTL_DEL, socket, nullptr);
}

void SocketReadiness::forgetClosing(curl_socket_t socket)
{
    s_->watched.erase(socket);
}

qsizetype SocketReadiness::watchedCount() const
{
    return qsizetype(s_->watched.size());
}

int SocketReadiness::dispatch()
{
    if (s_->epoll < 0)
        return 0;
    int count = epoll_wait(s_->epoll, s_->ready, Batch, 0);
    if (count <= 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        const int socket = s_->ready[i].data.fd;
        // One told before may have had this one closed or forgotten.
        const auto known = s_->watched.find(socket);
        if (known == s_->watched.end())
            continue;
        // Told once: the set keeps it, waiting for nothing.
        if (known->second & EPOLLONESHOT)
            known->second = EPOLLONESHOT;
        s_->handler(socket, curlEvents(s_->ready[i].events));
    }
    return count;
}

bool SocketReadiness::behind() const
{
    return s_->behind;
}

} // namespace vandrel
