/*
 * Turns one received request into the body sent back, as plain text or as a JSON object, and tells
 * from an Accept value whether JSON is wanted. Both page builders skip what isShown() rejects,
 * then pass names through cgiHeaderName() and values through escapeHeaderValue(), so the two forms
 * carry the same names and escapes. Value escaping rests on utf8Length(), which decides how many
 * bytes belong together. Nothing here keeps state between calls.
 */
#include "judge/judgepage.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vandrel {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Takes an unsigned byte because a negative char would index hexDigits out of bounds. Two digits
// always follow, so a line feed is \x0A and the escape's end is clear.
void appendEscaped(QByteArray &out, unsigned char byte)
{
    out += "\\x";
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0x0f];
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence at `at`, or 0 when the byte there
// does not start one (a stray continuation, an overlong form, a surrogate,
// a code point past U+10FFFF, a sequence cut short).
qsizetype utf8Length(QByteArrayView text, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80; // the range of the second byte
    unsigned char high = 0xbf;
    // 0xC0 and 0xC1 fall through to the refusal: they could only begin overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // A second byte below 0xA0 after 0xE0 would be overlong; one above 0x9F after 0xED would
        // be a surrogate, as ED A0 80 is U+D800.
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // Must come before the second byte is read, which may lie past the end.
    if (at + length > text.size())
        return 0;
    const unsigned char second = byte(at + 1);
    if (second < low || second > high)
        return 0;
    for (qsizetype i = at + 2; i < at + length; ++i) {
        if (!isContinuation(byte(i)))
            return 0;
    }
    return length;
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7f;
}

// The characters RFC 9110 allows in a header name besides letters and digits.
bool isTokenPunctuation(char c)
{
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// The Host line names the judge itself, which the caller chose: it tells
// nothing about the caller, and on a judge of the checking machine's own
// (127.0.0.1:8080) it would show the user's address on every page.
bool isShown(QByteArrayView name)
{
    return name.compare("host", Qt::CaseInsensitive) != 0;
}

// fromUtf8() replaces invalid bytes, but header text arrives here already escaped, so none of its
// bytes are lost.
QString jsonText(QByteArrayView escaped)
{
    return QString::fromUtf8(escaped);
}

} // namespace

QByteArray escapeHeaderValue(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype at = 0; at < value.size();) {
        const auto lead = static_cast<unsigned char>(value[at]);
        const qsizetype length = utf8Length(value, at);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F, so U+0085 becomes \xC2\x85. The length
        // test comes first, so the second byte exists.
        const bool c1Control = length == 2 && lead == 0xc2 && static_cast<unsigned char>(value[at + 1]) < 0xa0;
        if (length == 0) {
            // Only one byte is consumed, so valid text right after a broken sequence survives: E2
            // 82 41 becomes \xE2\x82A.
            appendEscaped(out, lead);
            ++at;
        } else if (c1Control) {
            appendEscaped(out, lead);
            appendEscaped(out, static_cast<unsigned char>(value[at + 1]));
            // Without escaping the backslash, a caller who sends the four characters \x0A would
            // look like one who sent a line feed.
            at += 2;
        } else if (length == 1 && (isControl(lead) || lead == '\\')) {
            appendEscaped(out, lead);
            ++at;
        } else {
            out += value.sliced(at, length);
            at += length;
        }
    }
    return out;
}

QByteArray cgiHeaderName(QByteArrayView name)
{
    QByteArray out = "HTTP_";
    // '-' and '_' both end up as '_', so X-Id and X_Id share the name HTTP_X_ID.
    for (const char c : name) {
        if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
        else if (c == '-')
            out += '_';
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || isTokenPunctuation(c))
            out += c;
        else
            appendEscaped(out, static_cast<unsigned char>(c));
    }
    return out;
}

QByteArray judgeTextPage(QByteArrayView key, const JudgeRequest &request)
{
    QByteArray page;
    page += key;
    page += "\nREMOTE_ADDR=" + request.remoteAddress + "\nREMOTE_PORT=" + QByteArray::number(request.remotePort) + '\n';
    for (const auto &[name, value] : request.headers) {
        if (isShown(name))
            page += cgiHeaderName(name) + '=' + escapeHeaderValue(value) + '\n';
    }
    return page;
}

QByteArray judgeJsonPage(QByteArrayView key, const JudgeRequest &request)
{
    QJsonObject object;
    object.insert(QStringLiteral("key"), jsonText(key));
    object.insert(QStringLiteral("REMOTE_ADDR"), jsonText(request.remoteAddress));
    object.insert(QStringLiteral("REMOTE_PORT"), QString::number(request.remotePort));
    for (const auto &[name, value] : request.headers) {
        if (!isShown(name))
            continue;
        const QString member = jsonText(cgiHeaderName(name));
        const QString text = jsonText(escapeHeaderValue(value));
        // insert() replaces an existing member, so the earlier text is put in front first: values
        // "a" and "b" give "a, b". The HTTP_ prefix keeps headers from touching "key" or
        // REMOTE_ADDR.
        const auto found = object.constFind(member);
        object.insert(member, found == object.constEnd() ? text : found->toString() + QStringLiteral(", ") + text);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool acceptsJson(QByteArrayView accept)
{
    for (const QByteArray &range : accept.toByteArray().split(',')) {
        const QList<QByteArray> parts = range.split(';');
        if (parts.front().trimmed().toLower() != "application/json")
            continue;
        bool wanted = true;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts[i].trimmed().toLower();
            if (parameter.startsWith("q=")) {
                bool ok = false;
                const double q = parameter.mid(2).toDouble(&ok);
                // A q that is not a number counts as a refusal, while a range without q stays
                // wanted.
                wanted = ok && q > 0;
            }
        }
        if (wanted)
            return true;
    }
    return false;
}

} // namespace vandrel
