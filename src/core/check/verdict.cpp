#include "core/check/verdict.h"

#include <QStringDecoder>

namespace vandrel {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters an address is made of: digits and dots for IPv4, hex digits,
// colons and dots for IPv6.
struct AddressKind
{
    bool ipv6;
    bool isPart(char c) const { return ipv6 ? isHexDigit(c) : isDigit(c); }
    bool isSeparator(char c) const { return c == '.' || (ipv6 && c == ':'); }
};

// An address goes on past `i` when the byte there is a part of one, or a
// separator with a part beyond it. So a sentence's full stop after an
// address ends it, while "1.2.3.4.5" goes on.
bool continuesAt(AddressKind kind, QByteArrayView text, qsizetype i, qsizetype step)
{
    if (i < 0 || i >= text.size())
        return false;
    const char c = text[i];
    if (kind.isPart(c))
        return true;
    if (!kind.isSeparator(c))
        return false;
    const qsizetype next = i + step;
    return next >= 0 && next < text.size() && kind.isPart(text[next]);
}

// Whether the address found in `text` runs on past its edge `edge` into a
// longer one, the byte at `i` lying just beyond that edge. An edge digit
// runs on as above; an IPv6 edge colon ("::1", "fe80::") into any part or
// colon, so "::1" is not found in "fe80::1" nor "fe80::" in "fe80::1".
bool runsOn(AddressKind kind, QByteArrayView text, char edge, qsizetype i, qsizetype step)
{
    if (kind.isPart(edge))
        return continuesAt(kind, text, i, step);
    if (!kind.ipv6 || edge != ':' || i < 0 || i >= text.size())
        return false;
    return kind.isPart(text[i]) || text[i] == ':';
}

bool contains(QByteArrayView haystack, QByteArrayView needle)
{
    return !needle.isEmpty() && haystack.indexOf(needle) >= 0;
}

// A text in its own bytes or in its other 8-bit form.
bool containsText(QByteArrayView haystack, QByteArrayView needle)
{
    return contains(haystack, needle) || contains(haystack, otherEncoding(needle));
}

} // namespace

QByteArray otherEncoding(QByteArrayView text)
{
    bool ascii = true;
    for (char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(text);
    if (utf8.hasError())
        return QString::fromLatin1(text).toUtf8();
    for (QChar c : decoded)
        if (c.unicode() > 0xFF)
            return {};
    return decoded.toLatin1();
}

QByteArrayView verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Anonymous:
        return "anonymous";
    case Verdict::NonAnonymous:
        return "non-anonymous";
    case Verdict::None:
        break;
    }
    return {};
}

bool containsAddress(QByteArrayView haystack, QByteArrayView address)
{
    if (address.isEmpty())
        return false;
    const AddressKind kind{address.contains(':')};
    for (qsizetype at = haystack.indexOf(address); at >= 0; at = haystack.indexOf(address, at + 1)) {
        const qsizetype end = at + address.size();
        const bool runsBefore = runsOn(kind, haystack, address.front(), at - 1, -1);
        const bool runsAfter = runsOn(kind, haystack, address.back(), end, +1);
        if (!runsBefore && !runsAfter)
            return true;
    }
    return false;
}

Verdict judgePage(int statusCode, QByteArrayView body, QByteArrayView key, QByteArrayView hostName, QByteArrayView ip)
{
    if (statusCode != 200 || !containsText(body, key))
        return Verdict::None;
    if (containsText(body, hostName) || containsAddress(body, ip))
        return Verdict::NonAnonymous;
    return Verdict::Anonymous;
}

} // namespace vandrel
