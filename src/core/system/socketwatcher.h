#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <unordered_map>

namespace vandrel {

class SocketReadiness;

// Sockets of the program's own (not libcurl's transfers) watched through
// the event loop for being readable or writable, any number of them at the
// cost of one: on Linux they sit in one epoll descriptor, as the multi
// handle's do (core/system/socketreadiness.h). Each interest is one-shot:
// once told, it is off until asked for again, so a reader that stops early
// (its buffer full) is not woken over and over. The callback runs from the
// event loop and may add, change or remove any socket, its own included.
class SocketWatcher
{
public:
    using Callback = std::function<void(bool readable, bool writable)>;

    SocketWatcher();
    ~SocketWatcher();
    SocketWatcher(const SocketWatcher &) = delete;
    SocketWatcher &operator=(const SocketWatcher &) = delete;

    // Starts watching `socket` for nothing yet; `callback` hears of it.
    void add(qintptr socket, Callback callback);
    // What to be told of next; false when the system refused.
    bool want(qintptr socket, bool read, bool write);
    bool wantRead(qintptr socket) { return want(socket, true, wants(socket).second); }
    bool wantWrite(qintptr socket) { return want(socket, wants(socket).first, true); }
    // Stops watching `socket`; before it is closed.
    void remove(qintptr socket);
    // The same for a socket closed right after and open nowhere else (not
    // handed to a child, not duplicated): the close takes it out of the
    // system's set, which spares a system call.
    void removeClosing(qintptr socket);

private:
    struct Entry
    {
        Callback callback;
        bool read = false;
        bool write = false;
    };
    std::pair<bool, bool> wants(qintptr socket) const;
    void ready(qintptr socket, int events);

    std::unique_ptr<SocketReadiness> readiness_;
    std::unordered_map<qintptr, Entry> sockets_;
};

} // namespace vandrel
