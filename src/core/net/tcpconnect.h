#pragma once

#include <curl/curl.h>

#include <QByteArrayView>
#include <QtGlobal>

#include <sys/types.h>
#if !defined(Q_OS_WIN)
#  include <netinet/in.h>
#  include <sys/socket.h>
#endif

namespace vandrel {

// A TCP connection to a numeric address, made without blocking and without
// libcurl: opened and begun by start(), judged by finish() once its socket
// is writable. A fetch through a proxy makes its first connection this way,
// so that a proxy that refuses or never answers costs a socket and a few
// system calls, not a libcurl transfer; once connected, the socket is handed
// to libcurl (release()). The socket is closed with the object unless it was
// handed on.
class TcpConnect
{
public:
    enum class State {
        None,       // nothing begun: not a numeric address, or no socket to be had
        Connecting, // waiting for the socket to be writable
        Connected,
        Failed, // errorNumber() says why
    };

    TcpConnect() = default;
    ~TcpConnect();
    TcpConnect(const TcpConnect &) = delete;
    TcpConnect &operator=(const TcpConnect &) = delete;

    // Opens a non-blocking socket and begins connecting it to `host` (an
    // IPv4 address in dotted quads, or an IPv6 address without brackets) on
    // `port`. None, with nothing open, when the host is no such address or
    // the system gives no socket: the caller lets libcurl try as it would.
    // Also None when the connection was made at once: libcurl 7.88 connects
    // a socket it is handed once more, which then fails with EISCONN (a
    // connect that completed later reports its completion to that call
    // instead).
    State start(QByteArrayView host, quint16 port);
    // What came of the connect once the socket was reported ready:
    // `writable` when it was reported writable (and nothing else).
    State finish(bool writable);
    State state() const { return state_; }
    // The system's error of a failed connect.
    int errorNumber() const { return error_; }
    // The socket, CURL_SOCKET_BAD when none is open and ours.
    curl_socket_t socket() const { return socket_; }
    // Whether `address` (as libcurl's open-socket callback gets it) is the
    // one connected to.
    bool isAddressOf(const curl_sockaddr &address) const;
    // Hands the socket on: whoever takes it closes it.
    curl_socket_t release();
    // Closes the socket, if one is still ours, and forgets it all.
    void reset();

private:
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    State state_ = State::None;
    int error_ = 0;
#if !defined(Q_OS_WIN)
    // Of IPv4 or IPv6 only: not the 128 bytes of a sockaddr_storage, since
    // a client holds one for every fetch.
    union Address
    {
        sockaddr any;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } address_{};
    socklen_t addressLength_ = 0;
#endif
};

} // namespace vandrel
