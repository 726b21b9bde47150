#pragma once

#include <QHash>
#include <QTimer>

#include <curl/curl.h>

#include <functional>

class QObject;
class QSocketNotifier;

namespace vandrel {

// A libcurl multi handle driven by the Qt event loop of the current thread:
// libcurl says which sockets to watch and when to wake it, and every wake-up
// (a socket notifier or the single-shot timer) runs curl_multi_socket_action()
// and then reports the transfers that ended. Nothing here blocks, polls or
// starts a thread.
class CurlMulti
{
public:
    // Called after every curl_multi_socket_action(), outside any libcurl
    // callback, so it may remove handles.
    using Woken = std::function<void()>;
    // One call per finished transfer, outside any libcurl callback.
    using Done = std::function<void(CURL *easy, CURLcode result)>;
    // libcurl no longer needs the socket watched (CURL_POLL_REMOVE), as before
    // it closes it. Called from inside libcurl: it must not call libcurl.
    using Released = std::function<void(curl_socket_t socket)>;

    // The socket notifiers are children of `owner`, which must outlive this
    // object.
    CurlMulti(QObject *owner, Woken woken, Done done, Released released);
    // Every easy handle must have been removed.
    ~CurlMulti();
    CurlMulti(const CurlMulti &) = delete;
    CurlMulti &operator=(const CurlMulti &) = delete;

    bool add(CURL *easy);
    void remove(CURL *easy);
    // Stops watching `socket` at once; for a socket about to be closed.
    void forget(curl_socket_t socket);

private:
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);

    void watch(curl_socket_t socket, int what);
    QSocketNotifier *notifier(curl_socket_t socket, bool write);
    void act(curl_socket_t socket, int events);

    QObject *owner_;
    Woken woken_;
    Done done_;
    Released released_;
    CURLM *multi_;
    QTimer timer_;
    QHash<curl_socket_t, Watch> watches_;
};

} // namespace vandrel
