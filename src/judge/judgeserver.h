#pragma once

#include "judge/judgelog.h"
#include "judge/listenaddress.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <list>

struct MHD_Connection;
struct MHD_Daemon;

namespace vandrel {

// The judge page served by libmicrohttpd, driven from the caller's own loop:
// wait until pollDescriptor() is readable or timeoutMs() has passed, then
// call service(). Everything, libmicrohttpd's callbacks included, runs on
// that one thread.
//
// Limits, for a server that faces the internet: a request head of at most
// maxHeadBytes and maxHeaders (431 past them), headTimeout from connect to
// the end of the head (then the connection is dropped), at most
// maxConnections at once (further ones are dropped at once, the open ones
// go on), at most perAddress of them from one address (further ones from it
// are closed at once, so that a few addresses cannot take every place), no
// request body read. An HTTP/1.1 request without one Host header gets 400.
// Every answer closes its connection.
class JudgeServer
{
public:
    static constexpr qsizetype maxHeadBytes = 16 * 1024;
    static constexpr qsizetype maxHeaders = 100;
    static constexpr unsigned maxConnections = 1024;
    static constexpr unsigned defaultPerAddress = 64;

    struct Settings
    {
        QByteArray key;
        bool logRequests = true; // one common-log line a request on standard output
        std::chrono::milliseconds headTimeout{10000};
        // Signs the page of a request with a nonce (?n=...); empty: pages
        // go unsigned.
        QByteArray secret{};
        unsigned perAddress = defaultPerAddress;
        // Where the request log and the library's messages go once the
        // server listens; nullptr: nowhere.
        JudgeLog *log = nullptr;
    };

    explicit JudgeServer(Settings settings);
    ~JudgeServer(); // closes every connection
    JudgeServer(const JudgeServer &) = delete;
    JudgeServer &operator=(const JudgeServer &) = delete;

    // Binds and listens; false with errorString() when it cannot.
    bool listen(const ListenAddress &address);
    QString errorString() const { return error_; }
    quint16 port() const; // the bound port, also when 0 was asked for

    int pollDescriptor() const;
    // Milliseconds until service() is due even without traffic; -1 for none.
    int timeoutMs() const;
    void service();

private:
    struct Connection;

    friend struct JudgeServerCallbacks; // libmicrohttpd's entries into this class

    bool answer(MHD_Connection *connection, Connection *state, const char *method, const char *version);
    void dropLateHeads();
    void stopWaiting(Connection *state);

    Settings settings_;
    MHD_Daemon *daemon_ = nullptr;
    QString error_;
    QByteArray lastLibraryMessage_;
    unsigned openConnections_ = 0;
    bool listening_ = false;               // the library's messages go to the log from here on
    std::list<Connection *> waitingHeads_; // in the order they connected, so by deadline
};

} // namespace vandrel
