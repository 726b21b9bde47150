#pragma once

#include "core/list/proxyentry.h"

#include <QByteArray>

#include <atomic>
#include <thread>

// One plain libcurl transfer through a proxy, set up with the proxy settings
// the program uses, on a thread of its own so that the test's event loop
// keeps serving the loopback servers meanwhile. Wait for isDone() with
// QTRY_VERIFY. A safety time-out of 60 s keeps a broken case from hanging.
class CurlTransfer
{
public:
    struct Outcome
    {
        int code = -1;         // the CURLcode
        long proxyError = 0;   // CURLINFO_PROXY_ERROR, a CURLPX_* value
        long responseCode = 0; // CURLINFO_RESPONSE_CODE
        long connectCode = 0;  // CURLINFO_HTTP_CONNECTCODE
        QByteArray primaryIp;  // CURLINFO_PRIMARY_IP
        QByteArray body;
        QByteArray errorText;
        int resolverStarts = 0; // calls of the resolver start callback
    };

    CurlTransfer(const QByteArray &url, const vandrel::ProxyEntry &proxy, const QByteArray &caFile = {});
    ~CurlTransfer(); // waits for the thread
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    bool isDone() const { return done_; }
    // Valid once isDone().
    const Outcome &outcome() const { return outcome_; }

private:
    void run(QByteArray url, vandrel::ProxyEntry proxy, QByteArray caFile);

    Outcome outcome_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};
