#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vandrel {

// How a proxy is spoken to.
enum class ProxyKind {
    Http,    // an HTTP proxy: absolute URLs, CONNECT for https
    Https,   // the same inside TLS to the proxy itself
    Socks4,  // SOCKS4: we look up the test URL's host, the proxy gets its address
    Socks4a, // SOCKS4a: the proxy looks up the host name
    Socks5,  // SOCKS5: we look up the host
    Socks5h, // SOCKS5: the proxy looks up the host name
};

// The scheme of a kind as an entry writes it ("http", "socks5h", ...).
QByteArrayView proxyKindName(ProxyKind kind);
// The kind of a scheme name, in any case; nothing for an unknown name.
std::optional<ProxyKind> proxyKindFromName(QByteArrayView name);
// Whether a name lookup of the test URL's host is ours to make (SOCKS4 and
// SOCKS5) rather than the proxy's (HTTP proxies, SOCKS4a and SOCKS5h).
bool looksUpTargetLocally(ProxyKind kind);

// Where the authority of `text` starts: just after "scheme://" when the text
// opens with a scheme (a letter, then letters, digits, '+', '-' and '.'),
// else 0.
qsizetype authorityStart(QByteArrayView text);

// One proxy of the list as the host and port cells describe it. The host
// cell is `[scheme://][user[:password]@]host`: scheme one of the kinds' names
// ("http://" is the same as none), user and password percent-encoded where a
// character needs it, host a name or an IPv4 or IPv6 address (the latter with
// or without brackets).
struct ProxyEntry
{
    ProxyKind kind = ProxyKind::Http;
    bool kindWritten = false; // the cell carried a scheme
    bool hasUser = false;     // the cell carried `user@` or `user:password@`
    QByteArray user;          // percent-decoded; the user id for SOCKS4
    QByteArray password;      // percent-decoded; empty when none was written
    QByteArray host;          // bare: no brackets; IPv4 written out in full
    bool ipv6 = false;
    quint16 port = 0;

    // The host as libcurl takes it: IPv6 in brackets.
    QByteArray hostForCurl() const;
};

enum class ProxyEntryError {
    None,
    UnknownScheme,        // a scheme that names no kind
    BadCredentials,       // an empty user name, bad percent-encoding, a character that needs encoding, a NUL
    CredentialsTooLong,   // SOCKS allows at most 255 bytes for each
    PasswordNotSupported, // SOCKS4 and SOCKS4a take a user id only
    BadHost,              // no host name or address, or more than one (a port, a path, ...)
    BadPort,              // not an integer from 1 to 65535
};

struct ProxyEntryResult
{
    ProxyEntry entry; // valid when error is None
    ProxyEntryError error = ProxyEntryError::None;
    bool ok() const { return error == ProxyEntryError::None; }
};

// The proxy of a host cell and a port cell of the list. The port is read as
// the list reads ports (see toInteger). A host without a scheme and without
// credentials is accepted exactly when proxyHostForCurl accepts it.
ProxyEntryResult parseProxyEntry(QByteArrayView hostCell, QByteArrayView portCell);
// The same, with `unwrittenKind` for a host cell without a scheme: checked
// as if it were written (a SOCKS4 entry takes no password), kindWritten
// stays false.
ProxyEntryResult parseProxyEntry(QByteArrayView hostCell, QByteArrayView portCell, ProxyKind unwrittenKind);

// Why an entry was refused, for people.
QString proxyEntryErrorText(ProxyEntryError error);

// The text with the password of any `user:password@` in it shown as "***":
// for a host cell (or a loose list line) in anything printed. Text without
// credentials comes back as it is; so does `user@`, which carries no secret.
QByteArray redactProxyText(QByteArrayView text);

} // namespace vandrel
