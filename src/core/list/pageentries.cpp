/*
 * Finds the proxy entries in a page of unknown form by trying one reading after another: the whole
 * page as a loose list, as JSON, as HTML table rows, and at last as plain text. The first reading
 * that fits gives the entries and the PageForm they came in. JSON and table readings without an
 * entry pass the page on, while a loose list is final even when empty. Candidates from the later
 * readings all go through parseLooseLine, so the same rules hold for them.
 */
#include "core/list/pageentries.h"

#include "core/list/htmltable.h"
#include "core/list/listfile.h"
#include "core/net/urlparts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>

namespace vandrel {

namespace {

// An entry of host and port found apart, if the two make one.
std::optional<LooseEntry> entryOf(QByteArrayView host, QByteArrayView port)
{
    if (host.isEmpty() || port.isEmpty())
        return std::nullopt;
    // parseLooseLine refuses a bare IPv6 address before a port, so "2001:db8::1" and "8080" are
    // joined as "[2001:db8::1]:8080".
    const bool bareIpv6 = host.contains(':') && !host.startsWith('[');
    const QByteArray line = (bareIpv6 ? '[' + host.toByteArray() + ']' : host.toByteArray()) + ':' + port.toByteArray();
    return parseLooseLine(line);
}

// The loose list, when the whole page is one.
std::optional<PageEntries> asLooseList(QByteArrayView page)
{
    // A single line in none of the forms makes the parser throw, which here just means that the
    // page has some other form.
    try {
        return PageEntries{PageForm::LooseList, parseLooseProxyList(page)};
    } catch (const ListFileError &) {
        return std::nullopt;
    }
}

QByteArray portText(const QJsonValue &port)
{
    if (port.isDouble()) {
        const double value = port.toDouble();
        // The range is tested first, as casting a double too large for int is undefined. 80.5 is
        // cast to 80, which differs from it, so the port comes back empty and entryOf turns it
        // down.
        if (value >= 1 && value <= 65535 && value == double(int(value)))
            return QByteArray::number(int(value));
        return {};
    }
    return port.isString() ? port.toString().toLatin1() : QByteArray();
}

void collectJson(const QJsonValue &value, ProxyTable &entries)
{
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectJson(item, entries);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    const QJsonValue host =
        object.contains(QLatin1String("ip")) ? object.value(QLatin1String("ip")) : object.value(QLatin1String("host"));
    const QJsonValue port = object.value(QLatin1String("port"));
    if (host.isString() && !port.isUndefined()) {
        const QString hostText = host.toString();
        // Latin-1 only: a host is bytes, one a character.
        if (QString::fromLatin1(hostText.toLatin1()) == hostText) {
            if (const std::optional<LooseEntry> entry = entryOf(hostText.toLatin1(), portText(port)))
                entries.appendRow(entry->host, entry->port);
        }
        // An object with a host and a port counts as an entry even when that entry is refused, so
        // its members are not searched.
        return;
    }
    // Any other object may wrap the list, as {"data": [...]} does, so its members are searched
    // too.
    for (const QJsonValue &member : object)
        collectJson(member, entries);
}

std::optional<PageEntries> asJson(QByteArrayView page)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(page.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    PageEntries found{PageForm::Json, {}};
    collectJson(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), found.table);
    if (found.table.rowCount() == 0)
        return std::nullopt;
    return found;
}

bool isAddress(QByteArrayView cell)
{
    if (cell.isEmpty())
        return false;
    const QByteArray host = proxyHostForCurl(cell);
    return !host.isEmpty() && isNumericHost(host);
}

std::optional<PageEntries> asTable(const HtmlText &html)
{
    PageEntries found{PageForm::Table, {}};
    for (const QList<QByteArray> &row : html.rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (row[i].contains(':') && !isAddress(row[i])) {
                if (const std::optional<LooseEntry> entry = parseLooseLine(row[i])) {
                    found.table.appendRow(entry->host, entry->port);
                    break;
                }
            }
            if (i + 1 < row.size() && isAddress(row[i])) {
                if (const std::optional<LooseEntry> entry = entryOf(row[i], row[i + 1])) {
                    found.table.appendRow(entry->host, entry->port);
                    break;
                }
            }
        }
    }
    if (found.table.rowCount() == 0)
        return std::nullopt;
    return found;
}

// A host in text: an address, or a name whose last label is no number
// (so "1.2.3.4.5" and "1.2" are not taken for names).
bool isHostInText(QByteArrayView host)
{
    if (host.startsWith('['))
        return true;
    const QByteArrayView last = host.sliced(host.lastIndexOf('.') + 1);
    const bool number = std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    return !number || isAddress(host);
}

PageEntries inText(QByteArrayView text)
{
    // host:port with an optional scheme of a kind; not inside a longer word,
    // an e-mail address, a path or a number.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![A-Za-z0-9_.:@/\\[-])((?:socks4a?|socks5h?|https?)://)?"
                       "(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9](?:[A-Za-z0-9_-]*[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9_-]*[A-Za-z0-9])?)+)"
                       ":([0-9]{1,5})(?![0-9A-Za-z_:@-])"),
        QRegularExpression::CaseInsensitiveOption);
    PageEntries found{PageForm::Text, {}};
    // Latin-1 maps each byte to one character, so the matches turn back into the page's own bytes.
    const QString string = QString::fromLatin1(text);
    QRegularExpressionMatchIterator matches = pattern.globalMatch(string);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (!isHostInText(match.captured(2).toLatin1()))
            continue;
        if (const std::optional<LooseEntry> entry = parseLooseLine(match.captured(0).toLatin1()))
            found.table.appendRow(entry->host, entry->port);
    }
    if (found.table.rowCount() == 0)
        found.form = PageForm::Nothing;
    return found;
}

} // namespace

// JSON has to come before the text search, which needs host:port side by side and would miss an
// address and a port in separate members.
PageEntries findPageEntries(QByteArrayView page)
{
    // A loose list of nothing but comments holds no entry, whatever the
    // comments say.
    if (std::optional<PageEntries> found = asLooseList(page)) {
        if (found->table.rowCount() == 0)
            found->form = PageForm::Nothing;
        return std::move(*found);
    }
    if (std::optional<PageEntries> found = asJson(page))
        return std::move(*found);
    const HtmlText html = readHtmlText(page);
    if (std::optional<PageEntries> found = asTable(html))
        return std::move(*found);
    return inText(html.text);
}

} // namespace vandrel
