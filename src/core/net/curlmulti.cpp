#include "core/net/curlmulti.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace vandrel {

namespace {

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
    , readiness_([this](curl_socket_t socket, int events) { act(socket, events); })
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadlineTimer_, &QTimer::timeout, [this] { expire(); });
    if (!multi_)
        return;
    const bool set = readiness_.isValid()
        && curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback) == CURLM_OK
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
    *alive_ = false;
    for (CURL *easy : spare_)
        curl_easy_cleanup(easy);
    if (multi_)
        curl_multi_cleanup(multi_);
    timer_.stop();
    deadlineTimer_.stop();
}

CURL *CurlMulti::takeEasy()
{
    if (spare_.empty())
        return curl_easy_init();
    CURL *easy = spare_.back();
    spare_.pop_back();
    return easy;
}

void CurlMulti::giveBack(CURL *easy)
{
    // As many as are in flight at most: more would never be taken again
    // before the run ends.
    if (!easy)
        return;
    if (spare_.size() >= std::max<size_t>(64, easies_.size())) {
        curl_easy_cleanup(easy);
        return;
    }
    curl_easy_reset(easy);
    spare_.push_back(easy);
}

CURLMcode CurlMulti::add(CURL *easy, CurlTransfer *transfer)
{
    if (!multi_)
        return CURLM_INTERNAL_ERROR;
    if (curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(transfer)) != CURLE_OK)
        return CURLM_BAD_EASY_HANDLE;
    const CURLMcode code = curl_multi_add_handle(multi_, easy);
    forgetReleased();
    if (code == CURLM_OK)
        easies_.insert(easy);
    return code;
}

CURLMcode CurlMulti::remove(CURL *easy)
{
    if (!multi_ || easies_.erase(easy) == 0)
        return CURLM_BAD_EASY_HANDLE;
    if (CurlTransfer *transfer = transferOf(easy))
        setDeadline(transfer, Clock::time_point::max());
    const CURLMcode code = curl_multi_remove_handle(multi_, easy);
    forgetReleased();
    return code;
}

bool CurlMulti::watchConnect(curl_socket_t socket, CurlTransfer *transfer)
{
    if (!multi_ || !readiness_.watchOnce(socket, CURL_POLL_OUT))
        return false;
    ownSockets_[socket] = transfer;
    return true;
}

void CurlMulti::forget(curl_socket_t socket)
{
    owners_.erase(socket);
    ownSockets_.erase(socket);
    std::erase(released_, socket);
    readiness_.forget(socket);
}

void CurlMulti::handOver(curl_socket_t socket)
{
    ownSockets_.erase(socket);
}

// What libcurl let go of and did not close in the call that returned.
void CurlMulti::forgetReleased()
{
    for (const curl_socket_t socket : released_)
        readiness_.forget(socket);
    released_.clear();
}

void CurlMulti::post(CurlTransfer *transfer)
{
    posted_.push_back(transfer);
    if (postPending_)
        return;
    postPending_ = true;
    QMetaObject::invokeMethod(
        &timer_, [this] { runPosted(); }, Qt::QueuedConnection);
}

void CurlMulti::unpost(CurlTransfer *transfer, bool posted)
{
    if (transfer == telling_)
        tellingGone_ = true;
    if (!posted)
        return;
    std::replace(posted_.begin(), posted_.end(), transfer, static_cast<CurlTransfer *>(nullptr));
    std::replace(batch_.begin(), batch_.end(), transfer, static_cast<CurlTransfer *>(nullptr));
}

// Those posted since the last time; any posted meanwhile come in the next
// turn of the loop.
void CurlMulti::runPosted()
{
    postPending_ = false;
    batch_.swap(posted_);
    // A transfer told may end the last user of this handle, and the handle.
    const std::shared_ptr<bool> alive = alive_;
    for (size_t i = 0; i < batch_.size(); ++i) {
        CurlTransfer *told = std::exchange(batch_[i], nullptr);
        if (!told)
            continue;
        telling_ = told;
        tellingGone_ = false;
        told->curlPosted();
        if (!*alive)
            return;
        telling_ = nullptr;
    }
    batch_.clear();
}

bool CurlMulti::toldIsGone() const
{
    return tellingGone_;
}

void CurlMulti::forgetClosing(curl_socket_t socket)
{
    owners_.erase(socket);
    ownSockets_.erase(socket);
    std::erase(released_, socket);
    readiness_.forgetClosing(socket);
}

void CurlMulti::setDeadline(CurlTransfer *transfer, Clock::time_point when)
{
    if (transfer->timed_) {
        if (transfer->deadline_->first == when)
            return;
        deadlines_.erase(transfer->deadline_);
        transfer->timed_ = false;
    }
    if (when == Clock::time_point::max())
        return;
    transfer->deadline_ = deadlines_.emplace(when, transfer);
    transfer->timed_ = true;
    if (transfer->deadline_ == deadlines_.begin())
        armDeadlineTimer();
}

CurlTransfer *CurlMulti::transferOf(CURL *easy)
{
    void *transfer = nullptr;
    if (!easy || curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer) != CURLE_OK)
        return nullptr;
    return static_cast<CurlTransfer *>(transfer);
}

int CurlMulti::socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<CurlMulti *>(self)->watch(easy, socket, what);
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

void CurlMulti::watch(CURL *easy, curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const auto found = owners_.find(socket);
        CURL *user = found != owners_.end() ? found->second : easy;
        if (found != owners_.end())
            owners_.erase(found);
        // It stays in the set until the call into libcurl returns: closed
        // by then, as most are, it has left the set by itself.
        if (std::find(released_.begin(), released_.end(), socket) == released_.end())
            released_.push_back(socket);
        if (CurlTransfer *transfer = transferOf(user))
            transfer->curlSocketReleased(socket);
        return;
    }
    // Let go of and watched again within one call: the same socket, or one
    // closed without a word and another under its number. Either way it goes
    // into the set anew.
    if (const auto again = std::find(released_.begin(), released_.end(), socket); again != released_.end()) {
        released_.erase(again);
        readiness_.forget(socket);
    }
    owners_[socket] = easy;
    // A socket the system will not watch would hang its transfer: libcurl
    // is told it failed, on the next wake-up, as for any socket error.
    if (!readiness_.watch(socket, what))
        QMetaObject::invokeMethod(
            &timer_, [this, socket] { act(socket, CURL_CSELECT_ERR); }, Qt::QueuedConnection);
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    if (!multi_)
        return;
    // The handle that uses the socket, known before libcurl may let it go.
    CURL *owner = nullptr;
    if (socket != CURL_SOCKET_TIMEOUT) {
        if (const auto own = ownSockets_.find(socket); own != ownSockets_.end()) {
            own->second->curlOwnSocketReady(socket, events);
            return;
        }
        const auto found = owners_.find(socket);
        owner = found != owners_.end() ? found->second : nullptr;
    }
    int running = 0;
    const CURLMcode code = curl_multi_socket_action(multi_, socket, events, &running);
    forgetReleased();
    if (code != CURLM_OK) {
        // The transfer on that socket cannot go on; with no socket to blame
        // the handle itself is in trouble, and every transfer with it.
        if (owner && easies_.count(owner)) {
            if (CurlTransfer *transfer = transferOf(owner))
                transfer->curlFailed(code);
        } else if (!owner) {
            failAll(code);
        }
    } else if (owner && easies_.count(owner) && owners_.count(socket)) {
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

// Every socket ready now is acted on first, once each at most (a peer that
// never stops sending must not hold the loop), then the transfers whose
// deadline had passed before are told.
void CurlMulti::expire()
{
    const Clock::time_point now = Clock::now();
    const qsizetype rounds = readiness_.watchedCount() / SocketReadiness::Batch + 1;
    qsizetype round = 0;
    while (readiness_.dispatch() == SocketReadiness::Batch && ++round < rounds)
        continue;
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        CurlTransfer *transfer = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        transfer->timed_ = false;
        transfer->curlExpired();
    }
    armDeadlineTimer();
}

void CurlMulti::armDeadlineTimer()
{
    if (deadlines_.empty()) {
        deadlineTimer_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
    deadlineTimer_.start(int(std::clamp<qint64>(wait.count(), 0, std::numeric_limits<int>::max())));
}

void CurlMulti::failAll(CURLMcode code)
{
    std::vector<CURL *> all;
    all.reserve(easies_.size());
    for (CURL *easy : easies_)
        all.push_back(easy);
    for (CURL *easy : all) {
        // A transfer told before may have taken others with it.
        if (!easies_.count(easy))
            continue;
        if (CurlTransfer *transfer = transferOf(easy))
            transfer->curlFailed(code);
    }
}

} // namespace vandrel
