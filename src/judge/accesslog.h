#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

namespace vandrel {

// One line of the common log format, without its newline:
//   127.0.0.1 - - [10/Oct/2023:13:55:36 +0200] "GET / HTTP/1.1" 200 2326
// `bytes` below 1 is written as "-" (no body sent). In the request line the
// double quote, the backslash, control characters and bytes above 0x7E are
// written as \xHH, so that no request can forge or break a line.
QByteArray commonLogLine(QByteArrayView remoteAddress, const QDateTime &time, QByteArrayView requestLine, int status,
                         qint64 bytes);

} // namespace vandrel
