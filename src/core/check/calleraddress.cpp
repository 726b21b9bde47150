/*
 * Reads IP addresses out of text and picks the caller's from a page fetched directly.
 * addressesIn() cuts the text into runs of address characters, and addressInRun() trims each one
 * and passes it to parseAddress(). Both address families end up as the same 16 bytes, so
 * comparisons use those bytes, while the page's own spelling is kept beside them for showing.
 */
#include "core/check/calleraddress.h"

#include "core/list/fields.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vandrel {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Hexadecimal letters count too, so a word such as "face" forms a run; it is dropped later because
// it does not parse.
bool isAddressChar(char c)
{
    return hexDigitValue(c) >= 0 || c == '.' || c == ':';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '-';
}

std::optional<std::array<unsigned char, 4>> parseIpv4(QByteArrayView text)
{
    std::array<unsigned char, 4> bytes{};
    int part = 0;
    qsizetype at = 0;
    while (part < 4) {
        const qsizetype start = at;
        int value = 0;
        // Three digits at most keep `value` at 999 or below, so it cannot overflow. A fourth digit
        // stays unread and fails the check for '.' or for the end of the text.
        while (at < text.size() && isDigit(text[at]) && at - start < 3)
            value = value * 10 + (text[at++] - '0');
        const qsizetype digits = at - start;
        // "0" is a valid part, "01" is not.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        bytes[static_cast<size_t>(part++)] = static_cast<unsigned char>(value);
        if (part < 4) {
            if (at >= text.size() || text[at] != '.')
                return std::nullopt;
            ++at;
        }
    }
    if (at != text.size())
        return std::nullopt;
    return bytes;
}

// The 16-bit groups of one side of "::": "2001:db8" or, last, "ffff:1.2.3.4".
bool parseGroups(QByteArrayView text, bool mayEndInIpv4, QList<quint16> &groups)
{
    // One side of "::" may be empty, as in "::1". Without a "::" the caller's demand for eight
    // groups still refuses an empty text.
    if (text.isEmpty())
        return true;
    qsizetype start = 0;
    for (;;) {
        const qsizetype colon = text.indexOf(':', start);
        const QByteArrayView group = text.sliced(start, (colon < 0 ? text.size() : colon) - start);
        if (colon < 0 && mayEndInIpv4 && group.contains('.')) {
            const auto v4 = parseIpv4(group);
            if (!v4)
                return false;
            groups.append(static_cast<quint16>((*v4)[0] << 8 | (*v4)[1]));
            groups.append(static_cast<quint16>((*v4)[2] << 8 | (*v4)[3]));
            return true;
        }
        // An empty group means a single colon at either end, as in "1:2:". The limit of four
        // digits keeps the shift below from losing bits.
        if (group.isEmpty() || group.size() > 4)
            return false;
        quint16 value = 0;
        for (const char c : group) {
            const int digit = hexDigitValue(c);
            if (digit < 0)
                return false;
            value = static_cast<quint16>(value << 4 | digit);
        }
        groups.append(value);
        if (colon < 0)
            return true;
        start = colon + 1;
    }
}

std::optional<AddressBytes> parseIpv6(QByteArrayView text)
{
    // The second search starts one character on, so ":::" is refused as two overlapping gaps.
    const qsizetype gap = text.indexOf("::");
    if (gap >= 0 && text.indexOf("::", gap + 1) >= 0)
        return std::nullopt;
    QList<quint16> head;
    QList<quint16> tail;
    if (gap < 0) {
        if (!parseGroups(text, true, head) || head.size() != 8)
            return std::nullopt;
    } else {
        // With a gap the two sides may hold seven groups at most, so that "::" stands for at least
        // one zero group.
        if (!parseGroups(text.first(gap), false, head) || !parseGroups(text.sliced(gap + 2), true, tail)
            || head.size() + tail.size() > 7)
            return std::nullopt;
    }
    AddressBytes bytes{};
    const auto put = [&](qsizetype index, quint16 value) {
        bytes[static_cast<size_t>(2 * index)] = static_cast<unsigned char>(value >> 8);
        bytes[static_cast<size_t>(2 * index + 1)] = static_cast<unsigned char>(value & 0xff);
    };
    for (qsizetype i = 0; i < head.size(); ++i)
        put(i, head[i]);
    // The tail is aligned to the end and the gap stays zero: in "2001:db8::1" the head fills
    // groups 0 and 1, and the tail's single group goes to index 7, bytes 14 and 15.
    for (qsizetype i = 0; i < tail.size(); ++i)
        put(8 - tail.size() + i, tail[i]);
    return bytes;
}

bool isIpv4Mapped(const AddressBytes &bytes)
{
    return std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; }) && bytes[10] == 0xff
        && bytes[11] == 0xff;
}

// Reads just the last four bytes, so the result means something only when isIpv4Mapped() holds.
QByteArray ipv4Text(const AddressBytes &bytes)
{
    return QByteArray::number(bytes[12]) + '.' + QByteArray::number(bytes[13]) + '.' + QByteArray::number(bytes[14])
        + '.' + QByteArray::number(bytes[15]);
}

struct FoundAddress
{
    AddressBytes bytes;
    // The spelling found in the text, without a port or closing punctuation.
    QByteArray text;
};

// The address a run of address characters stands for, if any: a sentence's
// full stop or a colon after it, and a port after an IPv4 address, aside.
std::optional<FoundAddress> addressInRun(QByteArrayView run)
{
    while (run.endsWith('.'))
        run.chop(1);
    // A closing "::" is part of the address, as in "2001:db8::", and must stay.
    if (run.endsWith(':') && !run.endsWith("::"))
        run.chop(1);
    if (run.isEmpty())
        return std::nullopt;
    // The whole run is tried before a port is split off, so that the colons of an IPv6 address are
    // not taken for a port's.
    if (const auto address = parseAddress(run))
        return FoundAddress{*address, run.toByteArray()};
    const qsizetype colon = run.indexOf(':');
    if (colon > 0 && run.indexOf(':', colon + 1) < 0) {
        const QByteArrayView port = run.sliced(colon + 1);
        if (!port.isEmpty() && std::all_of(port.begin(), port.end(), isDigit)) {
            if (const auto address = parseAddress(run.first(colon)))
                return FoundAddress{*address, run.first(colon).toByteArray()};
        }
    }
    return std::nullopt;
}

QList<FoundAddress> addressesIn(QByteArrayView text)
{
    QList<FoundAddress> found;
    qsizetype at = 0;
    while (at < text.size()) {
        if (!isAddressChar(text[at])) {
            ++at;
            continue;
        }
        const qsizetype start = at;
        while (at < text.size() && isAddressChar(text[at]))
            ++at;
        const bool standsAlone =
            (start == 0 || !isNameChar(text[start - 1])) && (at == text.size() || !isNameChar(text[at]));
        if (!standsAlone)
            continue;
        if (auto address = addressInRun(text.sliced(start, at - start)))
            found.append(*address);
    }
    return found;
}

QByteArray shownAs(const FoundAddress &address)
{
    return isIpv4Mapped(address.bytes) ? ipv4Text(address.bytes) : address.text;
}

} // namespace

std::optional<AddressBytes> parseAddress(QByteArrayView text)
{
    if (text.contains(':'))
        return parseIpv6(text);
    const auto v4 = parseIpv4(text);
    if (!v4)
        return std::nullopt;
    AddressBytes bytes{};
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::copy(v4->begin(), v4->end(), bytes.begin() + 12);
    return bytes;
}

// Keeps the order of the text and any repeats.
QList<AddressBytes> addressesShown(QByteArrayView text)
{
    QList<AddressBytes> shown;
    for (const FoundAddress &address : addressesIn(text))
        shown.append(address.bytes);
    return shown;
}

CallerAddress findCallerAddress(QByteArrayView body, const QList<QByteArray> &judgeAddresses)
{
    const QJsonDocument json = QJsonDocument::fromJson(body.toByteArray());
    if (json.isObject()) {
        // A missing or non-text value becomes an empty string, which does not parse, so the page
        // is then searched like any other.
        const QByteArray remote = json.object().value(QStringLiteral("REMOTE_ADDR")).toString().toLatin1();
        if (const auto address = parseAddress(remote))
            return {CallerAddress::Outcome::Found, shownAs({*address, remote})};
    }

    QList<AddressBytes> judge;
    for (const QByteArray &text : judgeAddresses) {
        // Entries that are not addresses, such as a host name, are skipped.
        if (const auto address = parseAddress(text))
            judge.append(*address);
    }
    std::optional<FoundAddress> caller;
    for (const FoundAddress &address : addressesIn(body)) {
        if (judge.contains(address.bytes) || (caller && caller->bytes == address.bytes))
            continue;
        // A second distinct address settles the outcome, and neither is reported because nothing
        // tells which is the caller's.
        if (caller)
            return {CallerAddress::Outcome::Several, {}};
        caller = address;
    }
    if (!caller)
        return {CallerAddress::Outcome::NotFound, {}};
    return {CallerAddress::Outcome::Found, shownAs(*caller)};
}

} // namespace vandrel
