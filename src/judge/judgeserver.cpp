#include "judge/judgeserver.h"

#include "judge/accesslog.h"
#include "judge/judgepage.h"
#include "judge/signedpage.h"
#include "judge/sockets.h"

#include "core/check/pagesignature.h"

#include <QDateTime>

#include <microhttpd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vandrel {

// What the server keeps of one connection, from accept to close. Every
// answer closes its connection, so one connection carries one request.
struct JudgeServer::Connection
{
    MHD_socket descriptor = MHD_INVALID_SOCKET;
    std::chrono::steady_clock::time_point headDeadline;
    bool waiting = false; // for its head, in waitingHeads_
    std::list<Connection *>::iterator place;
    QByteArray rawUri; // as sent, for the log
};

namespace {

// Room for the head, the parsed header records and the answer's own head
// (the library's default). What a head may hold is checked against
// maxHeadBytes on top of it; a head too large for this room the library
// answers itself: 431, or 414 while still in the request line.
constexpr size_t connectionMemory = 32 * 1024;
// libmicrohttpd's own ceiling on connections, above ours so that it still
// accepts the connections we drop: at its own limit it stops accepting, and
// further connections would wait in the listen backlog, neither served nor
// refused.
constexpr unsigned libraryConnectionLimit = 2 * JudgeServer::maxConnections;

MHD_Result readHeader(void *request, MHD_ValueKind, const char *name, size_t nameSize, const char *value,
                      size_t valueSize)
{
    static_cast<JudgeRequest *>(request)->headers.append(
        {QByteArray(name, static_cast<qsizetype>(nameSize)),
         QByteArray(value ? value : "", value ? static_cast<qsizetype>(valueSize) : 0)});
    return MHD_YES;
}

qsizetype hostHeaders(const JudgeRequest &request)
{
    return std::count_if(request.headers.cbegin(), request.headers.cend(),
                         [](const auto &header) { return header.first.compare("Host", Qt::CaseInsensitive) == 0; });
}

bool queue(MHD_Connection *connection, int status, const QByteArray &body, const char *contentType,
           std::initializer_list<std::pair<const char *, const char *>> headers)
{
    MHD_Response *response = MHD_create_response_from_buffer(
        static_cast<size_t>(body.size()), const_cast<char *>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    // The page echoes what callers send: no browser may take it for HTML.
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    for (const auto &[name, value] : headers)
        MHD_add_response_header(response, name, value);
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

} // namespace

struct JudgeServerCallbacks
{
    static JudgeServer::Connection *connectionState(MHD_Connection *connection)
    {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<JudgeServer::Connection *>(info->socket_context) : nullptr;
    }

    static void connectionEvent(void *cls, MHD_Connection *connection, void **context,
                                MHD_ConnectionNotificationCode event)
    {
        auto *server = static_cast<JudgeServer *>(cls);
        if (event == MHD_CONNECTION_NOTIFY_STARTED) {
            auto *state = new JudgeServer::Connection;
            const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            state->descriptor = info ? info->connect_fd : MHD_INVALID_SOCKET;
            *context = state;
            if (++server->openConnections_ > JudgeServer::maxConnections) {
                // Full: this one goes at once; the library closes it on its next turn.
                shutdownSocket(state->descriptor);
                return;
            }
            state->headDeadline = std::chrono::steady_clock::now() + server->settings_.headTimeout;
            state->waiting = true;
            state->place = server->waitingHeads_.insert(server->waitingHeads_.end(), state);
        } else if (event == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto *state = static_cast<JudgeServer::Connection *>(*context);
            if (!state)
                return;
            server->stopWaiting(state);
            --server->openConnections_;
            delete state;
            *context = nullptr;
        }
    }

    static void *requestLine(void *, const char *uri, MHD_Connection *connection)
    {
        if (JudgeServer::Connection *state = connectionState(connection))
            state->rawUri = QByteArray(uri);
        return nullptr;
    }

    static MHD_Result request(void *cls, MHD_Connection *connection, const char *, const char *method,
                              const char *version, const char *, size_t *uploadDataSize, void **requestContext)
    {
        // Answered at the first call, once the head is in; a body is never read.
        if (*requestContext) {
            *uploadDataSize = 0;
            return MHD_YES;
        }
        *requestContext = connection;
        auto *server = static_cast<JudgeServer *>(cls);
        return server->answer(connection, JudgeServerCallbacks::connectionState(connection), method, version) ? MHD_YES
                                                                                                              : MHD_NO;
    }

    static void libraryMessage(void *cls, const char *format, va_list arguments)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        auto *server = static_cast<JudgeServer *>(cls);
        server->lastLibraryMessage_ = QByteArray(text).trimmed();
        // Before it listens, a message is the reason listen() gives, told
        // once by the caller.
        if (server->listening_ && server->settings_.log)
            server->settings_.log->message(server->lastLibraryMessage_);
    }
};

JudgeServer::JudgeServer(Settings settings)
    : settings_(std::move(settings))
{
}

JudgeServer::~JudgeServer()
{
    if (daemon_)
        MHD_stop_daemon(daemon_);
}

bool JudgeServer::listen(const ListenAddress &address)
{
    const BindAddress bind(address);
    if (!bind.isValid()) {
        error_ = bind.errorString();
        return false;
    }
    unsigned flags = MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    if (address.ipv6)
        flags |= bind.isIpv6Any() ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
    // The library's own idle timeout covers a caller that stops reading the
    // answer; the head's deadline from connect is ours (dropLateHeads).
    const auto idleSeconds =
        static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(settings_.headTimeout).count());
    daemon_ = MHD_start_daemon(
        flags, address.port, nullptr, nullptr, &JudgeServerCallbacks::request, this, MHD_OPTION_EXTERNAL_LOGGER,
        &JudgeServerCallbacks::libraryMessage, this, MHD_OPTION_SOCK_ADDR, bind.address(), MHD_OPTION_CONNECTION_LIMIT,
        libraryConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        connectionMemory, MHD_OPTION_NOTIFY_CONNECTION, &JudgeServerCallbacks::connectionEvent, this,
        MHD_OPTION_URI_LOG_CALLBACK, &JudgeServerCallbacks::requestLine, this, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        std::clamp(settings_.perAddress, 1U, maxConnections), MHD_OPTION_END);
    if (!daemon_) {
        error_ = lastLibraryMessage_.isEmpty() ? QStringLiteral("the HTTP server does not start")
                                               : QString::fromLocal8Bit(lastLibraryMessage_);
        return false;
    }
    listening_ = true;
    return true;
}

quint16 JudgeServer::port() const
{
    const MHD_DaemonInfo *info = daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    return info ? info->port : 0;
}

int JudgeServer::pollDescriptor() const
{
    const MHD_DaemonInfo *info = daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
    return info ? info->epoll_fd : -1;
}

int JudgeServer::timeoutMs() const
{
    using namespace std::chrono;
    long long due = -1;
    MHD_UNSIGNED_LONG_LONG library = 0;
    if (daemon_ && MHD_get_timeout(daemon_, &library) == MHD_YES)
        due = static_cast<long long>(library);
    if (!waitingHeads_.empty()) {
        const auto left = ceil<milliseconds>(waitingHeads_.front()->headDeadline - steady_clock::now()).count();
        const long long head = left < 0 ? 0 : left;
        due = due < 0 ? head : std::min(due, head);
    }
    return due > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(due);
}

void JudgeServer::service()
{
    if (!daemon_)
        return;
    MHD_run(daemon_);
    dropLateHeads();
}

void JudgeServer::dropLateHeads()
{
    const auto now = std::chrono::steady_clock::now();
    bool dropped = false;
    while (!waitingHeads_.empty() && waitingHeads_.front()->headDeadline <= now) {
        Connection *late = waitingHeads_.front();
        stopWaiting(late);
        shutdownSocket(late->descriptor);
        dropped = true;
    }
    if (dropped)
        MHD_run(daemon_); // let the library see them end and close them
}

void JudgeServer::stopWaiting(Connection *state)
{
    if (!state->waiting)
        return;
    waitingHeads_.erase(state->place);
    state->waiting = false;
}

bool JudgeServer::answer(MHD_Connection *connection, Connection *state, const char *method, const char *version)
{
    if (state)
        stopWaiting(state);
    JudgeRequest request;
    const MHD_ConnectionInfo *client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.remoteAddress = numericAddress(client ? client->client_addr : nullptr, &request.remotePort);
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &readHeader, &request);
    // The head's size as it came, request line and blank line included.
    const MHD_ConnectionInfo *head = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    const size_t headBytes = head ? head->header_size : 0;

    const QByteArray rawUri = state ? state->rawUri : QByteArray();
    const QByteArray requestLine = QByteArray(method) + ' ' + rawUri + ' ' + QByteArray(version);

    // A checker's nonce, for a page signed for it alone.
    const char *nonce = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "n");
    int status = MHD_HTTP_OK;
    qint64 bodyBytes = 0;
    bool queued = false;
    if (headBytes > static_cast<size_t>(maxHeadBytes) || request.headers.size() > maxHeaders) {
        status = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
        const QByteArray body = "The request head is too large: at most 16 KiB and 100 header fields.\n";
        bodyBytes = body.size();
        queued = queue(connection, status, body, "text/plain; charset=utf-8", {});
    } else if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        status = MHD_HTTP_METHOD_NOT_ALLOWED;
        const QByteArray body = "Only GET and HEAD are answered here.\n";
        bodyBytes = body.size();
        queued = queue(connection, status, body, "text/plain; charset=utf-8", {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}});
    } else if (std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 && hostHeaders(request) != 1) {
        // RFC 9112, 3.2: no Host, or more than one, in HTTP/1.1 is a bad
        // request.
        status = MHD_HTTP_BAD_REQUEST;
        const QByteArray body = "An HTTP/1.1 request needs exactly one Host header.\n";
        bodyBytes = body.size();
        queued = queue(connection, status, body, "text/plain; charset=utf-8", {});
    } else if (nonce && !isValidNonce(nonce)) {
        status = MHD_HTTP_BAD_REQUEST;
        const QByteArray body = "The nonce (n=) must be 1 to 128 letters, digits, '-' or '_'.\n";
        bodyBytes = body.size();
        queued = queue(connection, status, body, "text/plain; charset=utf-8", {});
    } else {
        const char *format = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "format");
        const char *accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
        const bool json = (format && std::strcmp(format, "json") == 0) || (accept && acceptsJson(accept));
        QByteArray body = json ? judgeJsonPage(settings_.key, request) : judgeTextPage(settings_.key, request);
        if (nonce && !settings_.secret.isEmpty())
            body = signJudgePage(body, json, nonce, settings_.secret);
        bodyBytes = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0 ? 0 : body.size();
        queued = queue(connection, status, body, json ? "application/json" : "text/plain; charset=utf-8",
                       {{MHD_HTTP_HEADER_VARY, "Accept"}});
    }
    if (settings_.logRequests && settings_.log)
        settings_.log->access(commonLogLine(request.remoteAddress, QDateTime::currentDateTime(), requestLine, status,
                                            queued ? bodyBytes : 0));
    return queued;
}

} // namespace vandrel
