#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vandrel {

// The host of an absolute http:// or https:// URL as libcurl reads it
// (IPv4 in dotted-quad form, IPv6 in brackets); empty when `url` is no such
// URL.
QByteArray httpUrlHost(const QByteArray &url);

// `host` from a proxy list made safe to hand to libcurl as a proxy: a host
// name of letters, digits, '-' and '_' in labels parted by '.', or an IPv4 or IPv6 address (with
// or without brackets). IPv6 comes back in brackets. Empty when `host` is
// none of these: a scheme, user name, password, port, path or any other
// character libcurl would interpret is refused.
QByteArray proxyHostForCurl(QByteArrayView host);

// Whether a host as returned above is a numeric address, which needs no
// name lookup.
bool isNumericHost(QByteArrayView host);

} // namespace vandrel
