#pragma once

#include "core/check/verdict.h"

#include <QByteArrayView>

#include <optional>

namespace vandrel {

// How well a proxy hides its user, from the test page it fetched, in order.
enum class AnonymityLevel {
    None,        // not the test page: no verdict
    Transparent, // the page shows the user's address or host name
    Anonymous,   // it does not, but shows that a proxy passed the request on
    Elite,       // it shows neither
};

// "transparent", "anonymous", "elite"; empty for AnonymityLevel::None.
QByteArrayView anonymityLevelText(AnonymityLevel level);
// The level named by one of those texts (in any case), or nothing.
std::optional<AnonymityLevel> anonymityLevelFromText(QByteArrayView text);

// True when `level` hides the user at least as well as `wanted`: an elite
// proxy meets "anonymous", no verdict meets nothing.
bool meetsLevel(AnonymityLevel level, AnonymityLevel wanted);

// The level of a page that judgePage() gave `verdict`: non-anonymous is
// transparent, and anonymous splits by whether the page shows a header that
// proxies add (pageShowsProxyHeader). Reads `body` for an anonymous page
// only.
AnonymityLevel levelOfVerdict(Verdict verdict, QByteArrayView body);

// Grades a reply as judgePage() does, then as levelOfVerdict().
AnonymityLevel judgeLevel(int statusCode, QByteArrayView body, QByteArrayView key, QByteArrayView hostName,
                          QByteArrayView ip);

// True when the page echoes a header that proxies add or pass on (Via,
// X-Forwarded-For, Forwarded, X-Real-IP, Client-IP, Proxy-Connection, ...),
// in either form judge pages print headers in, names in any case:
//   plain, the name at the start of a line, after '>' or in double quotes,
//   then ':'            "Via: 1.1 proxy", "<b>Via:</b>", "\"Via\": \"1.1\""
//   CGI, HTTP_ and the name with '_' for '-', standing as a word of its own
//                       "HTTP_VIA=1.1 proxy", "[HTTP_X_FORWARDED_FOR] => ..."
bool pageShowsProxyHeader(QByteArrayView body);

// Whether `name` (as HTTP writes it, in any case) is one of the headers that
// proxies add or pass on, as pageShowsProxyHeader() knows them.
bool isProxyHeaderName(QByteArrayView name);

} // namespace vandrel
