/*
 * Joins libcurl's multi interface to Qt's event loop. libcurl calls socketCallback() and
 * timerCallback() to say what it waits for, and these keep the notifiers in watches_ and the one
 * timer_ in step. When a notifier or the timer fires, act() passes the event to libcurl, calls
 * woken_ and then hands each finished transfer to done_.
 */
#include "core/curlmulti.h"

#include <QSocketNotifier>

#include <algorithm>
#include <limits>

namespace vandrel {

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

CurlMulti::CurlMulti(QObject *owner, Woken woken, Done done, Released released)
    : owner_(owner)
    , woken_(std::move(woken))
    , done_(std::move(done))
    , released_(std::move(released))
    , multi_(curl_multi_init())
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    if (multi_) {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::timerCallback);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
}

CurlMulti::~CurlMulti()
{
    // Cleanup goes first: closing connections may still call the callbacks, which use watches_ and
    // timer_.
    if (multi_)
        curl_multi_cleanup(multi_);
    timer_.stop();
    for (const Watch &w : std::as_const(watches_)) {
        delete w.read;
        delete w.write;
    }
}

bool CurlMulti::add(CURL *easy)
{
    // Nothing is started by hand: libcurl answers the add by setting a timeout through
    // timerCallback(), and the timer's act() gets the transfer going.
    return multi_ && curl_multi_add_handle(multi_, easy) == CURLM_OK;
}

void CurlMulti::remove(CURL *easy)
{
    if (multi_)
        curl_multi_remove_handle(multi_, easy);
}

void CurlMulti::forget(curl_socket_t socket)
{
    const auto found = watches_.constFind(socket);
    if (found == watches_.cend())
        return;
    retire(found->read);
    retire(found->write);
    // With the entry gone, a later socket that gets the same number starts with fresh notifiers.
    watches_.erase(found);
}

int CurlMulti::socketCallback(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<CurlMulti *>(self)->watch(socket, what);
    return 0;
}

int CurlMulti::timerCallback(CURLM *, long timeoutMs, void *self)
{
    QTimer &timer = static_cast<CurlMulti *>(self)->timer_;
    // A negative timeout means no timer is wanted. Zero still fires from the event loop, not from
    // here, because libcurl must not be re-entered from its own callback.
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        forget(socket);
        if (released_)
            released_(socket);
        return;
    }
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    // A direction no longer wanted is only switched off: going from INOUT to IN keeps the write
    // notifier for reuse. value() gives null pointers for an unknown socket and adds no entry.
    if (wantRead)
        notifier(socket, false)->setEnabled(true);
    else if (QSocketNotifier *n = watches_.value(socket).read)
        n->setEnabled(false);
    if (wantWrite)
        notifier(socket, true)->setEnabled(true);
    else if (QSocketNotifier *n = watches_.value(socket).write)
        n->setEnabled(false);
}

QSocketNotifier *CurlMulti::notifier(curl_socket_t socket, bool write)
{
    Watch &w = watches_[socket];
    QSocketNotifier *&slot = write ? w.write : w.read;
    if (!slot) {
        slot = new QSocketNotifier(qintptr(socket), write ? QSocketNotifier::Write : QSocketNotifier::Read, owner_);
        const int events = write ? CURL_CSELECT_OUT : CURL_CSELECT_IN;
        // The notifier is its own context object, so the connection ends with it.
        QObject::connect(slot, &QSocketNotifier::activated, slot, [this, socket, events] { act(socket, events); });
    }
    return slot;
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    if (woken_)
        woken_();
    int left = 0;
    // A message may not outlive the removal of its handle, so handle and result are passed by
    // value and the message is not touched after done_ returns.
    while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && done_)
            done_(message->easy_handle, message->data.result);
    }
}

} // namespace vandrel
