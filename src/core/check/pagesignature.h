#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vandrel {

// Signed judge pages. A checker that shares a secret with vandrel-judge sends
// a fresh nonce with each request (`?n=NONCE`); the judge's page then ends
// with the nonce and a signature over it and over every byte before it:
//
//   text   ...page...                    JSON   {...page members...,
//          NONCE=<nonce>\n                       "NONCE":"<nonce>",
//          SIGNATURE=<64 hex digits>\n           "SIGNATURE":"<64 hex digits>"}\n
//
// The signature is HMAC-SHA256 under the secret of the nonce, a line feed and
// the page's bytes up to the signature (up to "SIGNATURE=" in the text form,
// up to "\"SIGNATURE\"" in the JSON form), in lower-case hex. A proxy that
// changes, adds or removes a byte anywhere, or serves a page from its cache,
// breaks it.

// A nonce as the judge signs it: 1 to 128 letters, digits, '-' and '_'
// (base64url), so that it stands on its line and in its JSON string as is.
bool isValidNonce(QByteArrayView nonce);
inline constexpr qsizetype MaxNonceLength = 128;

// A fresh nonce: 16 bytes from the system's random source, base64url.
QByteArray newNonce();

// The test URL with the nonce for the judge: "?n=NONCE", or "&n=NONCE" after
// a query of its own; a fragment, which is never sent, is left off.
QString urlWithNonce(const QString &url, QByteArrayView nonce);

// The signature of `signedBytes` (the page up to its signature) for `nonce`,
// as 64 lower-case hex digits.
QByteArray pageSignature(QByteArrayView secret, QByteArrayView nonce, QByteArrayView signedBytes);

// Whether two byte strings are equal, in a time that depends on their length
// alone, never on where they differ.
bool equalInConstantTime(QByteArrayView a, QByteArrayView b);

struct PageSignatureCheck
{
    enum class Outcome {
        Good,       // signed for this nonce with this secret
        Missing,    // the page does not end with a signature: no judge of ours, or one without the secret
        OtherNonce, // signed, but for another nonce: a page replayed or served from a cache
        Wrong,      // the signature does not fit the page: it was changed on its way, or another secret
    };
    Outcome outcome = Outcome::Missing;
    bool json = false; // the signature found is the JSON form's
};

// Checks the signature a page ends with against the nonce sent and the secret.
PageSignatureCheck checkPageSignature(QByteArrayView body, QByteArrayView nonce, QByteArrayView secret);

} // namespace vandrel
