#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <optional>

namespace vandrel {

// An IPv4 or IPv6 address as 16 bytes, IPv4 in its IPv4-mapped IPv6 form
// (::ffff:1.2.3.4), so that one address written two ways compares equal.
using AddressBytes = std::array<unsigned char, 16>;

// The address written in `text` as a whole: dotted IPv4 ("1.2.3.4", no
// leading zeros) or IPv6 in any of its forms ("::1", "2001:db8::1",
// "::ffff:1.2.3.4"); nothing for anything else.
std::optional<AddressBytes> parseAddress(QByteArrayView text);

// Every address `text` shows standing on its own, in any of the forms pages
// write them: with a port ("1.2.3.4:8080", "[2001:db8::1]:443"), IPv4 in its
// IPv4-mapped IPv6 form ("::ffff:1.2.3.4"), inside a Forwarded header
// ("for=\"[2001:db8::1]\""); not inside a longer number, name or address.
QList<AddressBytes> addressesShown(QByteArrayView text);

// What a direct fetch of the test page says about the caller's address.
struct CallerAddress
{
    enum class Outcome {
        Found,    // one clear address: `address`
        NotFound, // the page shows no address but the judge's own
        Several,  // it shows more than one
    };
    Outcome outcome = Outcome::NotFound;
    QByteArray address; // as the page writes it; an IPv4-mapped one as IPv4
};

// Finds the caller's address in a page fetched without a proxy. Our own
// judge's JSON form names it (REMOTE_ADDR); any other page must show exactly
// one address besides `judgeAddresses` (the judge host's own: the URL's host
// when it is an address, the address connected to). An address counts only
// standing on its own: not inside a longer number, name or address, though
// it may end a sentence or carry a port ("1.2.3.4:8080").
CallerAddress findCallerAddress(QByteArrayView body, const QList<QByteArray> &judgeAddresses);

} // namespace vandrel
