#pragma once

#include "core/check/anonymity.h"
#include "core/check/calleraddress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace vandrel {

// One request header as a judge page shows it, named as HTTP writes it
// ("X-Forwarded-For", from the page's HTTP_X_FORWARDED_FOR).
struct PageHeader
{
    QByteArray name;
    QByteArray value;
};

// What a judge page in vandrel-judge's forms shows: the address the request
// came from and the request's headers.
struct JudgePageView
{
    QByteArray remoteAddress; // REMOTE_ADDR; empty when the page shows none
    QList<PageHeader> headers;
};

// Reads a page in either form of vandrel-judge (and of the judges that write
// CGI lines alike): the JSON object's REMOTE_ADDR and HTTP_* members, or
// the text's REMOTE_ADDR= and HTTP_*= lines (blanks around the '=' allowed),
// and "Name: value" lines besides, as echo pages write headers. Nothing for
// a page that shows neither REMOTE_ADDR nor any HTTP_ header.
std::optional<JudgePageView> readJudgePage(QByteArrayView body);

// The name HTTP writes for a CGI header name: "HTTP_X_FORWARDED_FOR" is
// "X-Forwarded-For", "HTTP_X_REAL_IP" "X-Real-IP".
QByteArray headerNameOfCgi(QByteArrayView cgiName);

// The user's own, as a proxied page must not show it.
struct OwnIdentity
{
    QList<AddressBytes> addresses; // every address of the user's, IPv4 and IPv6
    QByteArray hostName;           // empty for none
};

// What a proxied page says about the proxy, header by header.
struct PageGrade
{
    AnonymityLevel level = AnonymityLevel::Elite;
    QByteArray reveals;      // the first header that showed one of the user's addresses or the host name
    QList<QByteArray> marks; // the headers that mark a proxy, in the page's order
};

// Grades `page` header by header. With the page the direct fetch saw
// (`baseline`), a mark is any header the proxy added (but Connection and
// Keep-Alive, which are about its own connection), and any header that
// proxies add whose value it changed; without one, any header that proxies
// add. A header that shows one of the user's addresses, in any form, or the
// host name reveals the user: transparent. Host names the judge and counts
// for neither. REMOTE_ADDR is the proxy's exit
// address, no header: a proxy on the user's own machine or network shows the
// user's address there and gives away nothing.
PageGrade gradePage(const JudgePageView &page, const JudgePageView *baseline, const OwnIdentity &own);

// The proxy's exit address, as the page shows it: REMOTE_ADDR of a judge
// page, else the one address the page shows that is none of `known` (the
// user's and the judge host's). Empty when there is no such one address.
QByteArray exitAddressOf(QByteArrayView body, const std::optional<JudgePageView> &page, const QList<QByteArray> &known);

} // namespace vandrel
