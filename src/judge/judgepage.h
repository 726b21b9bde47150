#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

namespace vandrel {

// One request as the judge received it: the caller's address and port, and
// every header, name and value as sent, in the order they came.
struct JudgeRequest
{
    QByteArray remoteAddress;
    quint16 remotePort = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

// A header value as the page shows it: valid UTF-8 stays as it is, while a
// control character (C0, DEL, C1), a byte that is not part of valid UTF-8
// and the backslash itself become \xHH, so that every value fits on one
// line and can be read back byte for byte.
QByteArray escapeHeaderValue(QByteArrayView value);

// The CGI name of a header: "X-Forwarded-For" is "HTTP_X_FORWARDED_FOR".
// Letters go upper case, '-' becomes '_', and any byte a header name may
// not hold is escaped as in escapeHeaderValue().
QByteArray cgiHeaderName(QByteArrayView name);

// The page as text: the key phrase on the first line, then REMOTE_ADDR=,
// REMOTE_PORT= and one NAME=value line a header but Host (which names the
// judge, not the caller), each line ending in "\n".
QByteArray judgeTextPage(QByteArrayView key, const JudgeRequest &request);

// The same as one JSON object: "key" holds the phrase, every other member is
// named as the text lines are, with a string value. A header sent several
// times has its values joined with ", ", as HTTP allows.
QByteArray judgeJsonPage(QByteArrayView key, const JudgeRequest &request);

// True when an Accept header asks for application/json (with a q above 0).
bool acceptsJson(QByteArrayView accept);

} // namespace vandrel
