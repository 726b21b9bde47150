/*
 * Makes nonces, adds them to test URLs and checks the signature at the end of a judge page.
 * checkPageSignature() looks for the signature at a fixed distance from the end of the body,
 * computes the HMAC over the bytes before it and compares the two. The parts it finds are views
 * into the caller's body, which has to outlive them.
 */
#include "core/check/pagesignature.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <array>

namespace vandrel {

namespace {

constexpr qsizetype SignatureLength = 64; // SHA-256 in hex

constexpr QByteArrayView TextNonce = "NONCE=";
constexpr QByteArrayView TextSignature = "SIGNATURE=";
constexpr QByteArrayView JsonNonce = "\"NONCE\":\"";
constexpr QByteArrayView JsonSignature = "\"SIGNATURE\":\"";
constexpr QByteArrayView JsonEnd = "\"}\n";

bool isNonceChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isLowerHex(QByteArrayView text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Where a page's signature sits: the bytes signed, the signature, and the
// nonce the page itself names.
struct SignedParts
{
    bool found = false;
    bool json = false;
    QByteArrayView signedBytes;
    QByteArrayView signature;
    QByteArrayView nonce;
};

SignedParts findTextSignature(QByteArrayView body)
{
    SignedParts parts;
    // 10 bytes of "SIGNATURE=", 64 digits and the line feed make 75. The body needs at least one
    // byte more, because the byte before the signature line is read below.
    const qsizetype tail = TextSignature.size() + SignatureLength + 1;
    if (body.size() < tail + 1 || !body.endsWith('\n'))
        return parts;
    const qsizetype at = body.size() - tail;
    if (body[at - 1] != '\n' || body.sliced(at, TextSignature.size()) != TextSignature)
        return parts;
    parts.signedBytes = body.first(at);
    parts.signature = body.sliced(at + TextSignature.size(), SignatureLength);
    // The line before it: NONCE=<nonce>
    const QByteArrayView before = parts.signedBytes.chopped(1);
    // Without an earlier line feed lastIndexOf() gives -1, so the line starts at 0.
    const qsizetype line = before.lastIndexOf('\n') + 1;
    if (before.sliced(line).startsWith(TextNonce))
        parts.nonce = before.sliced(line + TextNonce.size());
    // Anything but lower-case hex counts as no signature, so the check reports Missing and not
    // Wrong.
    parts.found = isLowerHex(parts.signature);
    return parts;
}

SignedParts findJsonSignature(QByteArrayView body)
{
    SignedParts parts;
    // Here the tail is 13 + 64 + 3 = 80 bytes, again with one more needed for the comma before it.
    const qsizetype tail = JsonSignature.size() + SignatureLength + JsonEnd.size();
    if (body.size() < tail + 1 || !body.endsWith(JsonEnd))
        return parts;
    const qsizetype at = body.size() - tail;
    if (body.sliced(at, JsonSignature.size()) != JsonSignature || body[at - 1] != ',')
        return parts;
    parts.json = true;
    // The comma is the last byte signed; the SIGNATURE member's own opening quote is already
    // outside.
    parts.signedBytes = body.first(at);
    parts.signature = body.sliced(at + JsonSignature.size(), SignatureLength);
    // The member before it: "NONCE":"<nonce>",
    const QByteArrayView before = parts.signedBytes.chopped(1);
    const qsizetype member = before.lastIndexOf(JsonNonce);
    if (member >= 0 && before.endsWith('"'))
        parts.nonce = before.sliced(member + JsonNonce.size()).chopped(1);
    parts.found = isLowerHex(parts.signature);
    return parts;
}

} // namespace

bool isValidNonce(QByteArrayView nonce)
{
    if (nonce.isEmpty() || nonce.size() > MaxNonceLength)
        return false;
    for (const char c : nonce) {
        if (!isNonceChar(c))
            return false;
    }
    return true;
}

QByteArray newNonce()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    // 16 bytes make 24 base64 characters, two of them '=' padding; without these the nonce has 22,
    // all of which isNonceChar() accepts.
    return QByteArray(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof words))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString urlWithNonce(const QString &url, QByteArrayView nonce)
{
    QString out = url.left(url.indexOf(u'#'));
    if (!out.contains(u'?'))
        out += u'?';
    else if (!out.endsWith(u'?') && !out.endsWith(u'&'))
        out += u'&';
    // The nonce goes in unescaped, so it must hold only characters that a query can carry, as
    // those of isValidNonce() are.
    return out + QStringLiteral("n=") + QString::fromLatin1(nonce);
}

QByteArray pageSignature(QByteArrayView secret, QByteArrayView nonce, QByteArrayView signedBytes)
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, secret.toByteArray());
    code.addData(nonce.data(), nonce.size());
    // The line feed marks where the nonce ends. Without it, nonce "ab" with page "c" would give
    // the same code as nonce "a" with page "bc".
    code.addData("\n", 1);
    code.addData(signedBytes.data(), signedBytes.size());
    return code.result().toHex();
}

bool equalInConstantTime(QByteArrayView a, QByteArrayView b)
{
    // The early return tells only that the lengths differ; in checkPageSignature() both sides are
    // 64 digits long.
    if (a.size() != b.size())
        return false;
    // Every byte is looked at, whatever the first difference; the compiler
    // may not stop early at a volatile accumulator.
    volatile unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

PageSignatureCheck checkPageSignature(QByteArrayView body, QByteArrayView nonce, QByteArrayView secret)
{
    PageSignatureCheck check;
    // A body can match one form at most: the byte before the last line feed is '}' in JSON and a
    // hex digit in text.
    SignedParts parts = findJsonSignature(body);
    if (!parts.found)
        parts = findTextSignature(body);
    if (!parts.found)
        return check;
    check.json = parts.json;
    // The code is computed with the nonce that was sent, not the one the page names, so a page
    // signed for an earlier request fails here even if unchanged. The page's own nonce is looked
    // at only afterwards, to tell the kinds of failure apart.
    if (equalInConstantTime(pageSignature(secret, nonce, parts.signedBytes), parts.signature))
        check.outcome = PageSignatureCheck::Outcome::Good;
    else if (parts.nonce != nonce)
        check.outcome = PageSignatureCheck::Outcome::OtherNonce;
    else
        check.outcome = PageSignatureCheck::Outcome::Wrong;
    return check;
}

} // namespace vandrel
