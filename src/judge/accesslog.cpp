/*
 * Builds one access log line from a request's data. The address and the request line both pass
 * through the same escaping, while the time, status and size are formatted here.
 */
#include "judge/accesslog.h"

#include <QLocale>

namespace vandrel {

namespace {

QByteArray escapeLogText(QByteArrayView text)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte is compared unsigned, since a plain char above 0x7F may be negative. A double
        // quote, byte 0x22, becomes \x22.
        if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
            out += "\\x";
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

// [10/Oct/2023:13:55:36 +0200], in English whatever the locale.
QByteArray logTime(const QDateTime &time)
{
    // In minutes, with the sign set apart so that division and remainder work on a positive
    // number: -12600 seconds is -210 minutes, written -0330.
    const int offset = time.offsetFromUtc() / 60;
    const int magnitude = offset < 0 ? -offset : offset;
    const QByteArray zone = (offset < 0 ? "-" : "+") + QByteArray::number(magnitude / 60).rightJustified(2, '0')
        + QByteArray::number(magnitude % 60).rightJustified(2, '0');
    return '[' + QLocale::c().toString(time, QStringLiteral("dd/MMM/yyyy:HH:mm:ss ")).toLatin1() + zone + ']';
}

} // namespace

QByteArray commonLogLine(QByteArrayView remoteAddress, const QDateTime &time, QByteArrayView requestLine, int status,
                         qint64 bytes)
{
    return escapeLogText(remoteAddress) + " - - " + logTime(time) + " \"" + escapeLogText(requestLine) + "\" "
        + QByteArray::number(status) + ' ' + (bytes > 0 ? QByteArray::number(bytes) : QByteArray("-"));
}

} // namespace vandrel
