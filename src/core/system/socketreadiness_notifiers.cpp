/*
 * Tells readiness through Qt socket notifiers, made the first time a direction is wanted and then
 * switched on and off. watch() and watchOnce() meet in the private overload, which sets up the
 * notifiers; an activated one looks its socket up in the shared map and calls the handler. With no
 * set to poll, dispatch() has nothing to tell and behind() stays false.
 */
#include "core/system/socketreadiness.h"

#include <QSocketNotifier>

#include <unordered_map>

namespace vandrel {

// Where there is no epoll: a read and a write notifier for each socket.
struct SocketReadiness::State
{
    struct Watch
    {
        // Null until that direction is first asked for; then kept, switched off while unwanted,
        // until the socket is forgotten.
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        bool once = false;
    };
    Handler handler;
    std::unordered_map<curl_socket_t, Watch> watched;
};

namespace {

// A notifier may be the one whose signal is being handled right now, so it is
// switched off at once and deleted from the event loop.
void retire(QSocketNotifier *notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
}

} // namespace

SocketReadiness::SocketReadiness(Handler handler)
    : s_(std::make_unique<State>())
{
    s_->handler = std::move(handler);
}

SocketReadiness::~SocketReadiness()
{
    // The notifiers have no parent, so they are deleted here; retired ones have already left the
    // map and are not deleted twice.
    for (const auto &[socket, w] : s_->watched) {
        delete w.read;
        delete w.write;
    }
}

bool SocketReadiness::isValid() const
{
    return true;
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
    State::Watch &w = s_->watched[socket];
    w.once = once;
    const auto want = [&](QSocketNotifier *&slot, bool wanted, QSocketNotifier::Type type, int events) {
        if (!wanted) {
            if (slot)
                slot->setEnabled(false);
            return;
        }
        if (!slot) {
            slot = new QSocketNotifier(qintptr(socket), type);
            QObject::connect(slot, &QSocketNotifier::activated, slot, [this, socket, events] {
                const auto found = s_->watched.find(socket);
                if (found == s_->watched.end())
                    return;
                // Both sides go off before the handler runs, so that a new watch made by it
                // stands. Watched once for CURL_POLL_INOUT, a socket that turns readable is told
                // as CURL_CSELECT_IN alone; writing must then be asked for anew.
                if (found->second.once) {
                    for (QSocketNotifier *notifier : {found->second.read, found->second.write})
                        if (notifier)
                            notifier->setEnabled(false);
                }
                // Comes last: the handler may forget the socket, which leaves `found` dangling.
                s_->handler(socket, events);
            });
        }
        slot->setEnabled(true);
    };
    want(w.read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, QSocketNotifier::Read, CURL_CSELECT_IN);
    want(w.write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, QSocketNotifier::Write, CURL_CSELECT_OUT);
    return true;
}

void SocketReadiness::forget(curl_socket_t socket)
{
    const auto found = s_->watched.find(socket);
    if (found == s_->watched.end())
        return;
    retire(found->second.read);
    retire(found->second.write);
    s_->watched.erase(found);
}

void SocketReadiness::forgetClosing(curl_socket_t socket)
{
    // A notifier left on would go on watching a closed descriptor, so the full forget() is needed
    // here.
    forget(socket);
}

qsizetype SocketReadiness::watchedCount() const
{
    return qsizetype(s_->watched.size());
}

int SocketReadiness::dispatch()
{
    return 0;
}

bool SocketReadiness::behind() const
{
    return false;
}

} // namespace vandrel
