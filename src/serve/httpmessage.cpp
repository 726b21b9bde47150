/*
 * Reads HTTP/1 heads, follows their bodies to the end and prepares headers for passing on.
 * headEnd() finds a whole head in the bytes received, parseHead() feeds it to http_parser, and the
 * callbacks fill the HttpMessage behind parser->data. parseBody() runs the body through the same
 * parser, so it needs a parsed head before it. reset() must come before the next head, since the
 * callbacks append to the fields.
 */
#include "serve/httpmessage.h"

#include <http_parser.h>

#include <algorithm>

namespace vandrel::serve {

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// http_parser's callbacks, which gather the head into the message.
struct ParserCallbacks
{
    static HttpMessage *of(http_parser *parser) { return static_cast<HttpMessage *>(parser->data); }

    static int onUrl(http_parser *parser, const char *at, size_t length)
    {
        of(parser)->url.append(at, qsizetype(length));
        return 0;
    }
    static int onStatus(http_parser *parser, const char *at, size_t length)
    {
        of(parser)->reason.append(at, qsizetype(length));
        return 0;
    }
    static int onField(http_parser *parser, const char *at, size_t length)
    {
        HttpMessage *m = of(parser);
        // The parser may deliver a name or a value in several pieces. A name piece after a value
        // starts a new header; one after another name piece extends the same name.
        if (m->inValue_ || m->headers.isEmpty())
            m->headers.append(HttpMessage::Header());
        m->inValue_ = false;
        m->headers.back().first.append(at, qsizetype(length));
        return 0;
    }
    static int onValue(http_parser *parser, const char *at, size_t length)
    {
        HttpMessage *m = of(parser);
        m->inValue_ = true;
        m->headers.back().second.append(at, qsizetype(length));
        return 0;
    }
    static int onHeadersComplete(http_parser *parser)
    {
        HttpMessage *m = of(parser);
        m->headDone_ = true;
        if (m->type_ == HttpMessage::Type::Request)
            m->method = http_method_str(static_cast<http_method>(parser->method));
        m->status = int(parser->status_code);
        m->versionMinor = parser->http_major == 1 ? int(parser->http_minor) : 1;
        m->keepAlive = http_should_keep_alive(parser) != 0;
        m->chunked = (parser->flags & F_CHUNKED) != 0;
        for (const HttpMessage::Header &h : std::as_const(m->headers)) {
            if (sameName(h.first, "Content-Length"))
                m->hasLength = true;
        }
        const bool informational = m->status >= 100 && m->status < 200;
        // A reply with neither length nor chunks runs to the close, whereas such a request has no
        // body. A request with "Content-Length: 0" is bodyless too, one with 5 is not.
        if (m->type_ == HttpMessage::Type::Reply)
            m->bodyless = m->noBody_ || informational || m->status == 204 || m->status == 304;
        else
            m->bodyless = !m->chunked && (!m->hasLength || parser->content_length == 0);
        if (m->type_ == HttpMessage::Type::Request && parser->method == HTTP_CONNECT)
            m->bodyless = true;
        // Returning 1 tells http_parser to expect no body, which it cannot know by itself for a
        // reply to HEAD.
        return m->bodyless && m->type_ == HttpMessage::Type::Reply ? 1 : 0;
    }
    static int onMessageComplete(http_parser *parser)
    {
        of(parser)->complete_ = true;
        // Stops the parser at the message's end, so that bytes after it are not read as a further
        // message.
        http_parser_pause(parser, 1);
        return 0;
    }

    static const http_parser_settings &settings()
    {
        static const http_parser_settings all = [] {
            http_parser_settings s{};
            http_parser_settings_init(&s);
            s.on_url = &onUrl;
            s.on_status = &onStatus;
            s.on_header_field = &onField;
            s.on_header_value = &onValue;
            s.on_headers_complete = &onHeadersComplete;
            s.on_message_complete = &onMessageComplete;
            return s;
        }();
        return all;
    }
};

HttpMessage::HttpMessage(Type type)
    : type_(type)
    , parser_(std::make_unique<http_parser>())
{
    reset();
}

HttpMessage::~HttpMessage() = default;

void HttpMessage::reset()
{
    http_parser_init(parser_.get(), type_ == Type::Request ? HTTP_REQUEST : HTTP_RESPONSE);
    // The callbacks get the parser alone and reach this object through data.
    parser_->data = this;
    method.clear();
    url.clear();
    status = 0;
    reason.clear();
    versionMinor = 1;
    headers.clear();
    keepAlive = false;
    chunked = false;
    hasLength = false;
    bodyless = false;
    complete_ = false;
    headDone_ = false;
    inValue_ = false;
    noBody_ = false;
}

bool HttpMessage::parseHead(QByteArrayView head, bool noBody)
{
    // Set before the parser runs, because onHeadersComplete() reads it.
    noBody_ = noBody;
    const size_t parsed =
        http_parser_execute(parser_.get(), &ParserCallbacks::settings(), head.data(), size_t(head.size()));
    const http_errno error = HTTP_PARSER_ERRNO(parser_.get());
    if (error == HPE_PAUSED) {
        // Ended with the head: nothing follows it.
        http_parser_pause(parser_.get(), 0);
    } else if (error != HPE_OK || parsed != size_t(head.size())) {
        // A CONNECT head ends the parser's work where the tunnel begins.
        if (!(headDone_ && parser_->upgrade))
            return false;
    }
    // A head cut short raises no parser error; that its end was not reported is what shows it.
    if (!headDone_)
        return false;
    // Makes parseBody() take no byte after the head, such as the first tunnel bytes behind a
    // CONNECT.
    if (bodyless)
        complete_ = true;
    return true;
}

qsizetype HttpMessage::parseBody(QByteArrayView bytes)
{
    // An empty piece must not reach http_parser, which takes length 0 as the end of the
    // connection. A body that lasts until the close therefore does not set complete_ here.
    if (complete_ || bytes.isEmpty())
        return 0;
    const size_t parsed =
        http_parser_execute(parser_.get(), &ParserCallbacks::settings(), bytes.data(), size_t(bytes.size()));
    const http_errno error = HTTP_PARSER_ERRNO(parser_.get());
    if (error == HPE_PAUSED) {
        http_parser_pause(parser_.get(), 0);
        // With 5 body bytes left and 8 given, this is 5; the other 3 stay the caller's.
        return qsizetype(parsed);
    }
    if (error != HPE_OK)
        return -1;
    return qsizetype(parsed);
}

QByteArray HttpMessage::header(QByteArrayView name) const
{
    for (const Header &h : headers) {
        if (sameName(h.first, name))
            return h.second;
    }
    return {};
}

qsizetype headEnd(QByteArrayView bytes)
{
    // Looks for a line end followed at once by another. In "A: b\r\n\r\n" the first '\n' is at 5,
    // '\r' and '\n' follow at 6 and 7, and the result is 8. A blank line still cut off gives -1.
    for (qsizetype i = bytes.indexOf('\n'); i >= 0; i = bytes.indexOf('\n', i + 1)) {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
            return i + 2;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            return i + 3;
    }
    return -1;
}

QByteArray endToEndHeaders(const QList<HttpMessage::Header> &headers)
{
    QList<QByteArray> named; // by Connection
    for (const HttpMessage::Header &h : headers) {
        if (sameName(h.first, "Connection") || sameName(h.first, "Proxy-Connection")) {
            for (const QByteArray &token : h.second.split(','))
                named.append(token.trimmed());
        }
    }
    static constexpr QByteArrayView hopByHop[] = {"Connection", "Keep-Alive",          "Proxy-Connection",  "TE",
                                                  "Upgrade",    "Proxy-Authorization", "Proxy-Authenticate"};
    QByteArray out;
    qsizetype size = 0;
    // The 4 is for ": " and CR LF; headers dropped below count too, so the size is an upper bound.
    for (const HttpMessage::Header &h : headers)
        size += h.first.size() + h.second.size() + 4;
    out.reserve(size);
    for (const HttpMessage::Header &h : headers) {
        const auto isNamed = [&](QByteArrayView name) { return sameName(h.first, name); };
        const bool hop = std::any_of(std::begin(hopByHop), std::end(hopByHop), isNamed)
            || std::any_of(named.cbegin(), named.cend(), isNamed);
        // The body's framing stays whatever Connection says of it.
        const bool framing = sameName(h.first, "Content-Length") || sameName(h.first, "Transfer-Encoding");
        // With "Connection: Content-Length, X-A", X-A is dropped but Content-Length stays; without
        // it the receiver could not tell where the body ends.
        if (hop && !framing)
            continue;
        out += h.first;
        out += ": ";
        out += h.second;
        out += "\r\n";
    }
    return out;
}

} // namespace vandrel::serve
