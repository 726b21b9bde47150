/*
 * Turns a host cell and a port cell into a checked ProxyEntry, or the first reason to refuse them,
 * and hides passwords in text meant for printing. parseProxyEntry takes the host cell apart from
 * left to right: authorityStart finds where the scheme ends, the last '@' ends the credentials,
 * and proxyHostForCurl judges what is left. The kind has to be known before the credentials, whose
 * rules depend on it. The functions share no state but the constant table of kind names.
 */
#include "core/list/proxyentry.h"

#include "core/list/fields.h"
#include "core/net/urlparts.h"

#include <array>

namespace vandrel {

namespace {

struct KindName
{
    ProxyKind kind;
    QByteArrayView name;
};

// Searched in both directions, by proxyKindName and proxyKindFromName. A kind without a row here
// would have an empty name and could not be read from a scheme.
constexpr std::array<KindName, 6> KindNames{{
    {ProxyKind::Http, "http"},
    {ProxyKind::Https, "https"},
    {ProxyKind::Socks4, "socks4"},
    {ProxyKind::Socks4a, "socks4a"},
    {ProxyKind::Socks5, "socks5"},
    {ProxyKind::Socks5h, "socks5h"},
}};

// SOCKS5 sends each of user and password with a length byte, SOCKS4 the user
// id; libcurl refuses more.
constexpr qsizetype MaxSocksCredential = 255;

bool isSchemeCharacter(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// May stand unencoded in a user name or password: the unreserved and
// sub-delimiter characters of URLs, and bytes beyond ASCII, which no parser
// takes for anything else.
bool isPlainCredentialCharacter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and fail
    // this test.
    if (u >= 0x80)
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("-._~!$&'()*+,;=").contains(c);
}

// `text` percent-decoded; nothing for a '%' without two hex digits, a
// character that needs encoding (`colonAllowed` for the password, where ':' is
// plain), or a NUL, which libcurl's C strings would cut short.
std::optional<QByteArray> decodeCredential(QByteArrayView text, bool colonAllowed)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two digits must follow: in "a%4" the '%' is at 1, and 1 + 2 reaches the size, 3.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0 || (high == 0 && low == 0))
                return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, an 'A'. The loop's own step passes the '%', the step of
            // 2 below its digits.
            out.append(char(high * 16 + low));
            i += 2;
        } else if (isPlainCredentialCharacter(c) || (colonAllowed && c == ':')) {
            out.append(c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool isSocks(ProxyKind kind)
{
    return kind != ProxyKind::Http && kind != ProxyKind::Https;
}

bool isSocks4(ProxyKind kind)
{
    return kind == ProxyKind::Socks4 || kind == ProxyKind::Socks4a;
}

ProxyEntryResult failed(ProxyEntryError error)
{
    // Starts from a fresh result, so nothing of a half-read entry reaches the caller along with
    // the error.
    ProxyEntryResult result;
    result.error = error;
    return result;
}

} // namespace

qsizetype authorityStart(QByteArrayView text)
{
    const qsizetype separator = text.indexOf("://");
    if (separator <= 0)
        return 0;
    for (qsizetype i = 0; i < separator; ++i) {
        if (!isSchemeCharacter(text[i], i == 0))
            return 0;
    }
    return separator + 3;
}

QByteArrayView proxyKindName(ProxyKind kind)
{
    for (const KindName &known : KindNames) {
        if (known.kind == kind)
            return known.name;
    }
    return {};
}

std::optional<ProxyKind> proxyKindFromName(QByteArrayView name)
{
    for (const KindName &known : KindNames) {
        if (name.compare(known.name, Qt::CaseInsensitive) == 0)
            return known.kind;
    }
    return std::nullopt;
}

bool looksUpTargetLocally(ProxyKind kind)
{
    return kind == ProxyKind::Socks4 || kind == ProxyKind::Socks5;
}

QByteArray ProxyEntry::hostForCurl() const
{
    return ipv6 ? '[' + host + ']' : host;
}

ProxyEntryResult parseProxyEntry(QByteArrayView hostCell, QByteArrayView portCell)
{
    ProxyEntryResult result;
    ProxyEntry &entry = result.entry;

    QByteArrayView rest = hostCell;
    const qsizetype authority = authorityStart(rest);
    if (authority > 0) {
        const std::optional<ProxyKind> kind = proxyKindFromName(rest.first(authority - 3));
        if (!kind)
            return failed(ProxyEntryError::UnknownScheme);
        entry.kind = *kind;
        entry.kindWritten = true;
        rest = rest.sliced(authority);
    }

    // The host holds no '@', so the last one ends the credentials.
    const qsizetype at = rest.lastIndexOf('@');
    if (at >= 0) {
        const QByteArrayView credentials = rest.first(at);
        const qsizetype colon = credentials.indexOf(':');
        // The first colon splits, so a later one belongs to the password. Without a colon the user
        // name runs up to the '@'.
        const std::optional<QByteArray> user = decodeCredential(credentials.first(colon < 0 ? at : colon), false);
        const std::optional<QByteArray> password =
            colon < 0 ? QByteArray() : decodeCredential(credentials.sliced(colon + 1), true);
        if (!user || !password || user->isEmpty())
            return failed(ProxyEntryError::BadCredentials);
        if (isSocks4(entry.kind) && colon >= 0)
            return failed(ProxyEntryError::PasswordNotSupported);
        // Measured after decoding, so "%41" counts as one byte. The HTTP kinds have no such limit
        // here.
        if (isSocks(entry.kind) && (user->size() > MaxSocksCredential || password->size() > MaxSocksCredential))
            return failed(ProxyEntryError::CredentialsTooLong);
        entry.hasUser = true;
        entry.user = *user;
        entry.password = *password;
        rest = rest.sliced(at + 1);
    }

    // The same test as for an entry without any of the above.
    QByteArray host = proxyHostForCurl(rest);
    if (host.isEmpty())
        return failed(ProxyEntryError::BadHost);
    // A bracket in front marks IPv6, which is stored bare: of the 5 bytes of "[::1]" the 3 from
    // index 1 are kept. hostForCurl puts the brackets back.
    if (host.startsWith('[')) {
        entry.ipv6 = true;
        host = host.sliced(1, host.size() - 2);
    }
    entry.host = host;

    const std::optional<qint32> port = toInteger(portCell);
    if (!port || *port < 1 || *port > 65535)
        return failed(ProxyEntryError::BadPort);
    entry.port = quint16(*port);
    return result;
}

ProxyEntryResult parseProxyEntry(QByteArrayView hostCell, QByteArrayView portCell, ProxyKind unwrittenKind)
{
    // A written scheme wins over `unwrittenKind`, and no scheme means Http anyway, so neither case
    // needs a prefix.
    if (unwrittenKind == ProxyKind::Http || authorityStart(hostCell) > 0)
        return parseProxyEntry(hostCell, portCell);
    // With the kind's name put in front, the one parser applies that kind's credential rules; the
    // mark it sets for a written scheme is then taken back.
    ProxyEntryResult result =
        parseProxyEntry(proxyKindName(unwrittenKind).toByteArray() + "://" + hostCell.toByteArray(), portCell);
    result.entry.kindWritten = false;
    return result;
}

QString proxyEntryErrorText(ProxyEntryError error)
{
    switch (error) {
    case ProxyEntryError::None:
        return {};
    case ProxyEntryError::UnknownScheme:
        return QStringLiteral("the scheme is none of http, https, socks4, socks4a, socks5 and socks5h");
    case ProxyEntryError::BadCredentials:
        return QStringLiteral("the user name or password is empty or not percent-encoded where it must be");
    case ProxyEntryError::CredentialsTooLong:
        return QStringLiteral("the user name or password is longer than SOCKS allows (255 bytes)");
    case ProxyEntryError::PasswordNotSupported:
        return QStringLiteral("SOCKS4 takes a user id but no password");
    case ProxyEntryError::BadHost:
        return QStringLiteral("the host is no host name or address");
    case ProxyEntryError::BadPort:
        return QStringLiteral("the port is not a number from 1 to 65535");
    }
    return {};
}

QByteArray redactProxyText(QByteArrayView text)
{
    const qsizetype authority = authorityStart(text);
    // The last '@', as in parseProxyEntry, so that a stray '@' inside a password does not leave
    // its tail visible.
    const qsizetype at = text.lastIndexOf('@');
    // Also true without any '@', as -1 is below every start.
    if (at < authority)
        return text.toByteArray();
    const qsizetype colon = text.sliced(authority, at - authority).indexOf(':');
    if (colon < 0)
        return text.toByteArray();
    return text.first(authority + colon + 1).toByteArray() + "***" + text.sliced(at).toByteArray();
}

} // namespace vandrel
