#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <memory>

struct http_parser;

namespace vandrel::serve {

// One HTTP/1 message, its head and its body's framing, read by http_parser
// (Debian's libhttp-parser). The head is handed over whole, the body in
// pieces as it comes; the body's bytes are not kept, only counted, so that
// they can be passed on as they are (chunked or not).
class HttpMessage
{
public:
    enum class Type { Request, Reply };
    using Header = QPair<QByteArray, QByteArray>;

    explicit HttpMessage(Type type);
    ~HttpMessage();
    HttpMessage(const HttpMessage &) = delete;
    HttpMessage &operator=(const HttpMessage &) = delete;

    // Starts a new message.
    void reset();
    // Reads `head`, the bytes of a head through its blank line (see
    // headEnd); false when it is no valid head. A reply to HEAD (`noBody`)
    // has no body whatever it says.
    bool parseHead(QByteArrayView head, bool noBody = false);
    // How many of `bytes` belong to the body, which may end within them
    // (complete()); -1 when they cannot be a body of this message.
    qsizetype parseBody(QByteArrayView bytes);
    bool complete() const { return complete_; }

    QByteArray method;
    QByteArray url;
    int status = 0;
    QByteArray reason;
    int versionMinor = 1;
    QList<Header> headers;
    bool keepAlive = false; // the message lets the connection go on
    bool chunked = false;
    bool hasLength = false; // a Content-Length header
    bool bodyless = false;  // no body follows the head at all

    // The first value of a header, by its name in any case; empty when none.
    QByteArray header(QByteArrayView name) const;
    // Whether the body lasts until the connection closes.
    bool endsAtClose() const { return !bodyless && !chunked && !hasLength; }

private:
    friend struct ParserCallbacks;
    Type type_;
    std::unique_ptr<http_parser> parser_;
    bool complete_ = false;
    bool headDone_ = false;
    bool inValue_ = false;
    bool noBody_ = false;
};

// Where the head at the start of `bytes` ends: the length through its blank
// line; -1 when it has not ended yet. Lines may end in CR LF or LF alone.
qsizetype headEnd(QByteArrayView bytes);

// The headers of `headers` without the hop-by-hop ones (Connection and those
// it names, Keep-Alive, Proxy-Connection, Proxy-Authorization,
// Proxy-Authenticate, TE, Upgrade), written as header lines. The body's
// framing (Content-Length, Transfer-Encoding) stays: the body is passed on as
// it came.
QByteArray endToEndHeaders(const QList<HttpMessage::Header> &headers);

} // namespace vandrel::serve
