/*
 * Reads loosely written proxy lists into a table of host and port cells. Control runs from
 * readLooseList, which loads the whole file, to parseLooseList, which cuts the bytes into lines
 * and sorts them: comments and blank lines become interludes, TAB lines go through splitListLine,
 * the rest through parseLooseLine. The first bad line throws and the table built so far is
 * dropped, so a caller gets the whole list or none.
 */
#include "core/list/looselist.h"

#include "core/list/fields.h"
#include "core/list/listfile.h"
#include "core/list/proxyentry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <new>

namespace vandrel {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

QByteArrayView trimBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// The text up to a blank followed by '#', blanks around it dropped.
QByteArrayView withoutComment(QByteArrayView text)
{
    // Starts at 1 because a '#' needs a blank before it: "h:80 # x" is cut at 5, while the '#' in
    // "u:a#b@h:80" stays in the password.
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] == '#' && isBlank(text[i - 1]))
            return trimBlanks(text.first(i));
    }
    return trimBlanks(text);
}

bool isDecimalPort(QByteArrayView text)
{
    // At most five digits keep the value within 99999, so the int can not overflow; 65536 then
    // fails the range below.
    if (text.isEmpty() || text.size() > 5)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

std::optional<LooseEntry> refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

} // namespace

std::optional<LooseEntry> parseLooseLine(QByteArrayView line, QString *why)
{
    QByteArrayView text = withoutComment(line);
    if (text.isEmpty())
        return refuse(why, QStringLiteral("the line is empty"));
    if (text.endsWith('/'))
        text.chop(1);

    // The host and port follow the scheme and the credentials, if any.
    const qsizetype authority = authorityStart(text);
    // The last '@' counts, so one inside a password does not end the credentials early.
    const qsizetype at = text.lastIndexOf('@');
    const qsizetype hostStart = at >= authority ? at + 1 : authority;
    const QByteArrayView hostAndPort = text.sliced(hostStart);

    qsizetype portColon = -1;
    if (hostAndPort.startsWith('[')) {
        const qsizetype close = hostAndPort.indexOf(']');
        if (close < 0)
            return refuse(why, QStringLiteral("the ']' after the IPv6 address is missing"));
        if (close + 1 >= hostAndPort.size() || hostAndPort[close + 1] != ':')
            return refuse(why, QStringLiteral("no port after the host"));
        portColon = close + 1;
    } else {
        portColon = hostAndPort.lastIndexOf(':');
        if (portColon < 0)
            return refuse(why, QStringLiteral("no port after the host"));
        if (hostAndPort.first(portColon).contains(':'))
            return refuse(why, QStringLiteral("an IPv6 address needs brackets before its port"));
    }
    const QByteArrayView port = hostAndPort.sliced(portColon + 1);
    if (!isDecimalPort(port))
        return refuse(why, QStringLiteral("the port is not a number from 1 to 65535"));

    const QByteArrayView host = text.first(hostStart + portColon);
    const ProxyEntryResult entry = parseProxyEntry(host, port);
    if (!entry.ok())
        return refuse(why, proxyEntryErrorText(entry.error));
    return LooseEntry{host.toByteArray(), port.toByteArray()};
}

ProxyTable parseLooseProxyList(QByteArrayView bytes, ResultCells results)
{
    return parseLooseList(bytes, results).table;
}

LooseList parseLooseList(QByteArrayView bytes, ResultCells results)
{
    QByteArrayView text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);

    LooseList list;
    ProxyTable &table = list.table;
    qsizetype pos = 0;
    qsizetype lineNumber = 0;
    while (pos < text.size()) {
        qsizetype stop = pos;
        while (stop < text.size() && text[stop] != '\n' && text[stop] != '\r')
            ++stop;
        ++lineNumber;
        const QByteArrayView line = text.sliced(pos, stop - pos);
        // As in the list file: a NUL makes it no text, and taking the lines
        // before it would lose the rest at the next save.
        if (line.contains('\0'))
            throw ListFileError(QStringLiteral("Line %1: a NUL byte: this is not a text file").arg(lineNumber));
        pos = stop;
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;

        const QByteArrayView content = trimBlanks(line);
        // Tested before the TAB form, as a comment or a line of nothing but blanks may hold TABs.
        if (content.isEmpty() || content.startsWith('#')) {
            // The row count is the index the next entry will get; the line goes in untrimmed.
            list.interludes.push_back({table.rowCount(), line.toByteArray()});
            continue;
        }
        // One TAB settles the form: a line that fails here is not tried as a loose one, and its
        // port is held to IsInteger, not to 1 to 65535.
        if (line.contains('\t')) {
            const std::optional<ListLine> cells = splitListLine(line);
            if (!cells)
                throw ListFileError(
                    QStringLiteral("Line %1: %2").arg(lineNumber).arg(badPortText(ExtractField(line, 2))));
            table.appendRow(cells->host, cells->port, cells->extraFields);
            if (results == ResultCells::Keep) {
                for (int column = ProxyTable::IP; column < ProxyTable::ColumnCount; ++column) {
                    if (const QByteArrayView cell = ExtractField(line, column + 1); !cell.isEmpty())
                        table.setCell(table.rowCount() - 1, column, cell);
                }
            }
            continue;
        }
        QString why;
        const std::optional<LooseEntry> entry = parseLooseLine(line, &why);
        if (!entry) {
            // A line of megabytes is quoted by its start: enough to find it.
            constexpr qsizetype MostQuoted = 200;
            // Redacted before it is cut, since a cut could take away the '@' that marks the text
            // before it as credentials.
            QByteArray shown = redactProxyText(content);
            if (shown.size() > MostQuoted)
                shown = shown.left(MostQuoted) + "...";
            // Both texts go into one arg call: with a call each, a "%3" inside the quoted line
            // would be taken for a place marker.
            throw ListFileError(QStringLiteral("Line %1: \"%2\" is not a proxy: %3")
                                    .arg(lineNumber)
                                    .arg(QString::fromLatin1(shown), why));
        }
        table.appendRow(entry->host, entry->port);
    }
    return list;
}

ProxyTable readLooseProxyList(const QString &fileName, ResultCells results)
{
    return readLooseList(fileName, results).table;
}

LooseList readLooseList(const QString &fileName, ResultCells results)
{
    QFile file;
    openListFile(file, fileName);
    QByteArray bytes;
    try {
        bytes = file.readAll();
    } catch (const std::bad_alloc &) {
        throw ListFileError(QStringLiteral("\"%1\" is too large to load").arg(listFileDisplayName(fileName)));
    }
    // The result of readAll does not tell of a failure, so a list cut short by a read error would
    // pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw ListFileError(
            QStringLiteral("Can not read \"%1\": %2").arg(listFileDisplayName(fileName), file.errorString()));
    // Only parse errors get the file name put before them; the errors above already hold it.
    try {
        return parseLooseList(bytes, results);
    } catch (const ListFileError &e) {
        throw ListFileError(listFileDisplayName(fileName) + QStringLiteral(": ") + e.message());
    }
}

} // namespace vandrel
