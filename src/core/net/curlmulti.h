#pragma once

#include "core/system/socketreadiness.h"

#include <QTimer>

#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vandrel {

class CurlTransfer;
using CurlDeadlines = std::multimap<std::chrono::steady_clock::time_point, CurlTransfer *>;

// One transfer on a CurlMulti, told what happens to it.
class CurlTransfer
{
public:
    // libcurl acted on one of the transfer's sockets; outside any libcurl
    // callback.
    virtual void curlSocketActive(curl_socket_t socket) = 0;
    // libcurl no longer needs the socket watched (CURL_POLL_REMOVE), as
    // before it closes it. Called from inside libcurl: must not call libcurl.
    virtual void curlSocketReleased(curl_socket_t socket) = 0;
    // The transfer is over; outside any libcurl callback, so the transfer may
    // remove its handle (and must, sooner or later).
    virtual void curlDone(CURLcode result) = 0;
    // The multi handle reported an error it cannot recover the transfer
    // from; as curlDone.
    virtual void curlFailed(CURLMcode code) = 0;
    // The transfer's deadline has passed, and nothing that had arrived for
    // it by then is still waiting to be read; as curlDone.
    virtual void curlExpired() = 0;
    // A socket of the transfer's own (watchConnect()) is ready to write or
    // failed: `events` as SocketReadiness tells them. From the event loop.
    virtual void curlOwnSocketReady(curl_socket_t socket, int events)
    {
        Q_UNUSED(socket);
        Q_UNUSED(events);
    }
    // What the transfer asked for with CurlMulti::post(), from the event
    // loop.
    virtual void curlPosted() { }

protected:
    // Virtual, as the multi handle (a friend, for the deadline below) could
    // otherwise reach a destructor that is not.
    virtual ~CurlTransfer() = default;

private:
    friend class CurlMulti;
    // Its place among the deadlines of the one multi handle it is on.
    CurlDeadlines::iterator deadline_{};
    bool timed_ = false;
};

// A libcurl multi handle driven by the Qt event loop of the current thread,
// shared by any number of transfers: libcurl says which sockets to watch and
// when to wake it, and every wake-up (a socket ready, or the one single-shot
// timer) runs curl_multi_socket_action() and then tells the transfers
// concerned. The sockets are watched through one SocketReadiness, so a
// socket costs the same however many there are. Each easy handle finds its
// transfer through CURLOPT_PRIVATE. Nothing here blocks, polls or starts a
// thread.
//
// The time-outs of the transfers are kept here too, as deadlines: a deadline
// is only judged once every socket that is ready has been acted on, so that a
// transfer whose answer came in time is never given up because the loop was
// busy elsewhere when its time ran out.
class CurlMulti
{
public:
    using Clock = std::chrono::steady_clock;

    CurlMulti();
    // Every easy handle must have been removed.
    ~CurlMulti();
    CurlMulti(const CurlMulti &) = delete;
    CurlMulti &operator=(const CurlMulti &) = delete;

    // An easy handle for a new transfer: one an ended transfer gave back,
    // reset to libcurl's defaults, or a new one; nullptr when out of memory.
    CURL *takeEasy();
    // Takes back the handle of an ended transfer (removed first), for a
    // later one: a run does not allocate all of a handle again for each.
    void giveBack(CURL *easy);

    // Adds `easy` for `transfer`, which it sets as the handle's
    // CURLOPT_PRIVATE. CURLM_OK or the error that kept it out.
    CURLMcode add(CURL *easy, CurlTransfer *transfer);
    // Takes `easy` out (and its transfer's deadline with it); CURLM_OK or
    // libcurl's error, after which the handle may still be cleaned up.
    CURLMcode remove(CURL *easy);
    // Watches a socket of `transfer`'s own, not libcurl's, until it can be
    // written to: a connect of its own under way. The transfer is told
    // curlOwnSocketReady(). False when the system will not watch it.
    bool watchConnect(curl_socket_t socket, CurlTransfer *transfer);
    // Calls `transfer`'s curlPosted() from the event loop, soon: once for
    // each post(), so a transfer posts again only once told. The transfers
    // posted in one turn of the loop share one posted event, not one each. A
    // transfer that goes away must say so with unpost(), `posted` when it is
    // still waiting to be told.
    void post(CurlTransfer *transfer);
    void unpost(CurlTransfer *transfer, bool posted);
    // Whether the transfer being told curlPosted() now went away meanwhile
    // (unpost()): it must then touch nothing of its own.
    bool toldIsGone() const;

    // Stops watching `socket` at once, libcurl's or a transfer's own.
    void forget(curl_socket_t socket);
    // The same for a socket that is closed next, libcurl's (from its close
    // callback) or a transfer's own, and is open nowhere else.
    void forgetClosing(curl_socket_t socket);
    // A transfer's own socket, told connected by curlOwnSocketReady(), that
    // goes to libcurl next: the transfer is told no more of it, and it stays
    // in the system's set, asleep, until libcurl watches it (one change of
    // what it is watched for, not a removal and an addition).
    void handOver(curl_socket_t socket);
    // Tells `transfer` curlExpired() once `when` has passed, whether or not
    // it has a handle on the multi handle yet; Clock::time_point::max() for
    // none. One deadline a transfer: a new one replaces the last. A
    // transfer that goes away must drop its deadline.
    void setDeadline(CurlTransfer *transfer, Clock::time_point when);

    // Transfers under way: with a handle added, or connecting on their own.
    qsizetype transferCount() const { return qsizetype(easies_.size() + ownSockets_.size()); }
    qsizetype watchedSockets() const { return qsizetype(owners_.size() + ownSockets_.size()); }
    // Whether more sockets were ready at the last wake-up than one turn of
    // the loop takes: the loop is falling behind.
    bool behind() const { return readiness_.behind(); }

private:
    using Deadlines = CurlDeadlines;

    static int socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);
    static CurlTransfer *transferOf(CURL *easy);

    void watch(CURL *easy, curl_socket_t socket, int what);
    void forgetReleased();
    void act(curl_socket_t socket, int events);
    void expire();
    void armDeadlineTimer();
    void failAll(CURLMcode code);
    void runPosted();

    CURLM *multi_;
    SocketReadiness readiness_;
    QTimer timer_;
    QTimer deadlineTimer_;
    std::unordered_map<curl_socket_t, CURL *> owners_;             // the handle that uses each watched socket
    std::unordered_set<CURL *> easies_;                            // added and not yet removed
    std::unordered_map<curl_socket_t, CurlTransfer *> ownSockets_; // watchConnect()
    Deadlines deadlines_;
    // Let go by libcurl (CURL_POLL_REMOVE) during the call into it under
    // way: most are closed before it returns, which takes them out of the
    // system's set; the others are taken out when it returns.
    std::vector<curl_socket_t> released_;
    std::vector<CURL *> spare_;          // handles given back
    std::vector<CurlTransfer *> posted_; // for the next runPosted(); nullptr once taken back
    std::vector<CurlTransfer *> batch_;  // those runPosted() is telling now
    CurlTransfer *telling_ = nullptr;
    bool tellingGone_ = false;
    bool postPending_ = false;
    // False once this handle is destroyed, for a runPosted() under way.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vandrel
