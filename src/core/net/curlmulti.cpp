#include "core/net/curlmulti.h"

#include <QSocketNotifier>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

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

// libcurl's global state, set up before the first handle of the process.
CURLM *newMultiHandle()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return curl_multi_init();
}

} // namespace

CurlMulti::CurlMulti()
    : multi_(newMultiHandle())
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    if (!multi_)
        return;
    const bool set = curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback) == CURLM_OK
        && curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this) == CURLM_OK
        && curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::timerCallback) == CURLM_OK
        && curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this) == CURLM_OK;
    if (!set) {
        // Without its callbacks the handle would never wake: none at all.
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
}

CurlMulti::~CurlMulti()
{
    if (multi_)
        curl_multi_cleanup(multi_);
    timer_.stop();
    for (Watch *w : std::as_const(watches_)) {
        delete w->read;
        delete w->write;
        delete w;
    }
}

CURLMcode CurlMulti::add(CURL *easy, CurlTransfer *transfer)
{
    if (!multi_)
        return CURLM_INTERNAL_ERROR;
    if (curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(transfer)) != CURLE_OK)
        return CURLM_BAD_EASY_HANDLE;
    const CURLMcode code = curl_multi_add_handle(multi_, easy);
    if (code == CURLM_OK)
        easies_.insert(easy);
    return code;
}

void CurlMulti::remove(CURL *easy)
{
    if (!multi_ || easies_.erase(easy) == 0)
        return;
    // An error here leaves nothing to be done: the handle is cleaned up next
    // and its sockets with it.
    curl_multi_remove_handle(multi_, easy);
}

void CurlMulti::forget(curl_socket_t socket)
{
    const auto found = watches_.constFind(socket);
    if (found == watches_.cend())
        return;
    Watch *w = *found;
    watches_.erase(found);
    if (multi_)
        curl_multi_assign(multi_, socket, nullptr);
    retire(w->read);
    retire(w->write);
    delete w;
}

CurlTransfer *CurlMulti::transferOf(CURL *easy)
{
    void *transfer = nullptr;
    if (!easy || curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer) != CURLE_OK)
        return nullptr;
    return static_cast<CurlTransfer *>(transfer);
}

int CurlMulti::socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData)
{
    static_cast<CurlMulti *>(self)->watch(easy, socket, what, static_cast<Watch *>(socketData));
    return 0;
}

int CurlMulti::timerCallback(CURLM *, long timeoutMs, void *self)
{
    QTimer &timer = static_cast<CurlMulti *>(self)->timer_;
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

void CurlMulti::watch(CURL *easy, curl_socket_t socket, int what, Watch *known)
{
    if (what == CURL_POLL_REMOVE) {
        CURL *user = known ? known->easy : easy;
        forget(socket);
        if (CurlTransfer *transfer = transferOf(user))
            transfer->curlSocketReleased(socket);
        return;
    }
    Watch *w = known ? known : watches_.value(socket);
    if (!w) {
        w = new Watch;
        watches_.insert(socket, w);
        // Per-socket data: the next call for this socket brings its watch.
        curl_multi_assign(multi_, socket, w);
    }
    w->easy = easy;
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead)
        notifier(*w, socket, false)->setEnabled(true);
    else if (w->read)
        w->read->setEnabled(false);
    if (wantWrite)
        notifier(*w, socket, true)->setEnabled(true);
    else if (w->write)
        w->write->setEnabled(false);
}

QSocketNotifier *CurlMulti::notifier(Watch &w, curl_socket_t socket, bool write)
{
    QSocketNotifier *&slot = write ? w.write : w.read;
    if (!slot) {
        slot = new QSocketNotifier(qintptr(socket), write ? QSocketNotifier::Write : QSocketNotifier::Read);
        const int events = write ? CURL_CSELECT_OUT : CURL_CSELECT_IN;
        QObject::connect(slot, &QSocketNotifier::activated, slot, [this, socket, events] { act(socket, events); });
    }
    return slot;
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    if (!multi_)
        return;
    // The handle that uses the socket, known before libcurl may let it go.
    const Watch *before = socket == CURL_SOCKET_TIMEOUT ? nullptr : watches_.value(socket);
    CURL *owner = before ? before->easy : nullptr;
    int running = 0;
    const CURLMcode code = curl_multi_socket_action(multi_, socket, events, &running);
    if (code != CURLM_OK) {
        // The transfer on that socket cannot go on; with no socket to blame
        // the handle itself is in trouble, and every transfer with it.
        if (owner && easies_.count(owner)) {
            if (CurlTransfer *transfer = transferOf(owner))
                transfer->curlFailed(code);
        } else if (!owner) {
            failAll(code);
        }
    } else if (owner && easies_.count(owner) && watches_.contains(socket)) {
        if (CurlTransfer *transfer = transferOf(owner))
            transfer->curlSocketActive(socket);
    }
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE || !easies_.count(message->easy_handle))
            continue;
        if (CurlTransfer *transfer = transferOf(message->easy_handle))
            transfer->curlDone(message->data.result);
    }
}

void CurlMulti::failAll(CURLMcode code)
{
    const std::vector<CURL *> all(easies_.begin(), easies_.end());
    for (CURL *easy : all) {
        // A transfer told before may have taken others with it.
        if (!easies_.count(easy))
            continue;
        if (CurlTransfer *transfer = transferOf(easy))
            transfer->curlFailed(code);
    }
}

} // namespace vandrel
