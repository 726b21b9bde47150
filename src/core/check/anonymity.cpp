/*
 * Grades how well a proxy hides its user from the page fetched through it. judgeLevel() hands the
 * page to judgePage(), and levelOfVerdict() turns that verdict into a level, scanning the body for
 * proxy headers only when the verdict alone cannot decide. The scan and isProxyHeaderName() share
 * one table of names, whose entries have to stay in lower case because the scan compares them with
 * a lowered copy of the page.
 */
#include "core/check/anonymity.h"

#include <QByteArray>

#include <array>

namespace vandrel {

namespace {

// Headers that a proxy adds to a request it passes on, or passes on from a
// proxy before it. A plain client sends none of them.
constexpr std::array proxyHeaders{
    "via",
    "x-via",
    "forwarded",
    "forwarded-for",
    "x-forwarded",
    "x-forwarded-for",
    "x-forwarded-host",
    "x-forwarded-server",
    "x-forwarded-proto",
    "x-real-ip",
    "client-ip",
    "x-client-ip",
    "proxy-client-ip",
    "wl-proxy-client-ip",
    "x-cluster-client-ip",
    "true-client-ip",
    "x-originating-ip",
    "x-remote-ip",
    "x-remote-addr",
    "pc-remote-addr",
    "proxy-connection",
    "x-proxy-connection",
    "x-proxy-id",
    "x-proxyuser-ip",
    "x-bluecoat-via",
    "x-imforwards",
    // what CDNs and load balancers pass on
    "cf-connecting-ip",
    "fastly-client-ip",
    "x-forwarded-port",
    "x-forwarded-ssl",
    "forwarded-for-ip",
};

// Tests lower-case letters only, since the text it is given was lowered by pageShowsProxyHeader().
bool isWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Line breaks are left out, so plainFormAt() stops at them and can tell that a name opens its
// line.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Plain form: what comes before the name, blanks aside, opens a line or a
// field, and what follows it, blanks and a closing quote aside, is ':'.
bool plainFormAt(QByteArrayView text, qsizetype at, qsizetype length)
{
    qsizetype before = at - 1;
    while (before >= 0 && isBlank(text[before]))
        --before;
    // Reaching the start of the text counts as opening a line. In "x-via:" the "via" at offset 2
    // follows '-', so it is refused there.
    if (before >= 0) {
        const char c = text[before];
        if (c != '\n' && c != '\r' && c != '>' && c != '"' && c != '\'')
            return false;
    }
    qsizetype after = at + length;
    if (after < text.size() && (text[after] == '"' || text[after] == '\''))
        ++after;
    while (after < text.size() && isBlank(text[after]))
        ++after;
    return after < text.size() && text[after] == ':';
}

// CGI form: the name is a word of its own.
bool cgiFormAt(QByteArrayView text, qsizetype at, qsizetype length)
{
    // A name cut out of a longer one is refused: "http_x_forwarded" inside "http_x_forwarded_for"
    // is followed by '_'. The end of the text also ends a word.
    const qsizetype after = at + length;
    return (at == 0 || !isWordChar(text[at - 1])) && (after >= text.size() || !isWordChar(text[after]));
}

// Tries each occurrence until `check` accepts one, because an early mention in running text must
// not hide a real header line further down.
template <typename Check>
bool findsName(QByteArrayView text, QByteArrayView name, Check check)
{
    for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
        if (check(text, at, name.size()))
            return true;
    }
    return false;
}

} // namespace

// The texts are string literals, so the returned view stays valid after the call.
QByteArrayView anonymityLevelText(AnonymityLevel level)
{
    switch (level) {
    case AnonymityLevel::Transparent:
        return "transparent";
    case AnonymityLevel::Anonymous:
        return "anonymous";
    case AnonymityLevel::Elite:
        return "elite";
    case AnonymityLevel::None:
        break;
    }
    return {};
}

std::optional<AnonymityLevel> anonymityLevelFromText(QByteArrayView text)
{
    // None is not among the candidates, so an empty text gives nothing rather than a level.
    for (const AnonymityLevel level : {AnonymityLevel::Transparent, AnonymityLevel::Anonymous, AnonymityLevel::Elite}) {
        if (text.compare(anonymityLevelText(level), Qt::CaseInsensitive) == 0)
            return level;
    }
    return std::nullopt;
}

bool meetsLevel(AnonymityLevel level, AnonymityLevel wanted)
{
    // Relies on the enumerators being declared from weakest to strongest. None needs its own test,
    // or it would meet a `wanted` of None.
    return level != AnonymityLevel::None && static_cast<int>(level) >= static_cast<int>(wanted);
}

bool pageShowsProxyHeader(QByteArrayView body)
{
    const QByteArray text = body.toByteArray().toLower();
    for (const char *header : proxyHeaders) {
        const QByteArray plain(header);
        if (findsName(text, plain, plainFormAt))
            return true;
        // The replacement works on a copy because it changes the array in place: "x-real-ip"
        // becomes "http_x_real_ip".
        const QByteArray cgi = "http_" + QByteArray(plain).replace('-', '_');
        if (findsName(text, cgi, cgiFormAt))
            return true;
    }
    return false;
}

// Compares the whole name, so "via" matches but "via:" does not.
bool isProxyHeaderName(QByteArrayView name)
{
    for (const char *header : proxyHeaders) {
        if (name.compare(QByteArrayView(header), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

AnonymityLevel levelOfVerdict(Verdict verdict, QByteArrayView body)
{
    switch (verdict) {
    case Verdict::None:
        return AnonymityLevel::None;
    case Verdict::NonAnonymous:
        return AnonymityLevel::Transparent;
    case Verdict::Anonymous:
        break;
    }
    // Only an anonymous verdict gets here, which spares other pages the lowered copy and the scan.
    return pageShowsProxyHeader(body) ? AnonymityLevel::Anonymous : AnonymityLevel::Elite;
}

AnonymityLevel judgeLevel(int statusCode, QByteArrayView body, QByteArrayView key, QByteArrayView hostName,
                          QByteArrayView ip)
{
    return levelOfVerdict(judgePage(statusCode, body, key, hostName, ip), body);
}

} // namespace vandrel
