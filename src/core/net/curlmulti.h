#pragma once

#include <QHash>
#include <QTimer>

#include <curl/curl.h>

#include <unordered_set>

class QSocketNotifier;

namespace vandrel {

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

protected:
    ~CurlTransfer() = default;
};

// A libcurl multi handle driven by the Qt event loop of the current thread,
// shared by any number of transfers: libcurl says which sockets to watch and
// when to wake it, and every wake-up (a socket notifier or the one
// single-shot timer) runs curl_multi_socket_action() and then tells the
// transfers concerned. Each easy handle finds its transfer through
// CURLOPT_PRIVATE, each socket its watch through curl_multi_assign(). Nothing
// here blocks, polls or starts a thread.
class CurlMulti
{
public:
    CurlMulti();
    // Every easy handle must have been removed.
    ~CurlMulti();
    CurlMulti(const CurlMulti &) = delete;
    CurlMulti &operator=(const CurlMulti &) = delete;

    // Adds `easy` for `transfer`, which it sets as the handle's
    // CURLOPT_PRIVATE. CURLM_OK or the error that kept it out.
    CURLMcode add(CURL *easy, CurlTransfer *transfer);
    void remove(CURL *easy);
    // Stops watching `socket` at once; for a socket about to be closed.
    void forget(curl_socket_t socket);

    qsizetype transferCount() const { return qsizetype(easies_.size()); }
    qsizetype watchedSockets() const { return watches_.size(); }

private:
    struct Watch
    {
        CURL *easy = nullptr; // the handle that uses the socket
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);
    static CurlTransfer *transferOf(CURL *easy);

    void watch(CURL *easy, curl_socket_t socket, int what, Watch *known);
    QSocketNotifier *notifier(Watch &w, curl_socket_t socket, bool write);
    void act(curl_socket_t socket, int events);
    void failAll(CURLMcode code);

    CURLM *multi_;
    QTimer timer_;
    QHash<curl_socket_t, Watch *> watches_;
    std::unordered_set<CURL *> easies_;
};

} // namespace vandrel
