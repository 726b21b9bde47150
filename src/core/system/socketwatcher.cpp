#include "core/system/socketwatcher.h"

#include "core/system/socketreadiness.h"

namespace vandrel {

SocketWatcher::SocketWatcher()
    : readiness_(
        std::make_unique<SocketReadiness>([this](curl_socket_t socket, int events) { ready(qintptr(socket), events); }))
{
}

SocketWatcher::~SocketWatcher() = default;

void SocketWatcher::add(qintptr socket, Callback callback)
{
    Entry &entry = sockets_[socket];
    entry.callback = std::move(callback);
    entry.read = false;
    entry.write = false;
    readiness_->forget(curl_socket_t(socket));
}

std::pair<bool, bool> SocketWatcher::wants(qintptr socket) const
{
    const auto found = sockets_.find(socket);
    return found == sockets_.end() ? std::pair(false, false) : std::pair(found->second.read, found->second.write);
}

bool SocketWatcher::want(qintptr socket, bool read, bool write)
{
    const auto found = sockets_.find(socket);
    if (found == sockets_.end())
        return false;
    if (found->second.read == read && found->second.write == write)
        return true;
    found->second.read = read;
    found->second.write = write;
    const int what = read && write ? CURL_POLL_INOUT : read ? CURL_POLL_IN : write ? CURL_POLL_OUT : CURL_POLL_REMOVE;
    // Told once: the system stops telling by itself, and the next want is
    // one call.
    return readiness_->watchOnce(curl_socket_t(socket), what);
}

void SocketWatcher::remove(qintptr socket)
{
    if (sockets_.erase(socket) != 0)
        readiness_->forget(curl_socket_t(socket));
}

void SocketWatcher::removeClosing(qintptr socket)
{
    if (sockets_.erase(socket) != 0)
        readiness_->forgetClosing(curl_socket_t(socket));
}

void SocketWatcher::ready(qintptr socket, int events)
{
    const auto found = sockets_.find(socket);
    if (found == sockets_.end())
        return;
    Entry &entry = found->second;
    // An error or a hang-up wakes whichever side waits.
    const bool failed = (events & CURL_CSELECT_ERR) != 0;
    const bool readable = entry.read && (failed || (events & CURL_CSELECT_IN));
    const bool writable = entry.write && (failed || (events & CURL_CSELECT_OUT));
    // Whatever it told, the system tells nothing more until asked again.
    const bool read = entry.read && !readable;
    const bool write = entry.write && !writable;
    entry.read = false;
    entry.write = false;
    if (read || write)
        want(socket, read, write);
    if (!readable && !writable)
        return;
    // The callback may remove the entry, and with it its own function.
    const Callback callback = entry.callback;
    callback(readable, writable);
}

} // namespace vandrel
