/*
 * Loads list files into a ProxyTable and saves tables back. readProxyList checks the path, takes
 * the whole file into one buffer and hands it to parseProxyList, which moves it into the table and
 * records each row by its offset and lengths there. Saving goes the other way: writeProxyList has
 * formatProxyList build the complete text in memory before it opens a file. The errors detected
 * here are thrown as ListFileError, with line numbers put in by the parser and the file name by
 * the functions that know it.
 */
#include "core/listfile.h"

#include "core/fields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <new>

namespace vandrel {

ListFileError::ListFileError(const QString &message)
    : std::runtime_error(message.toStdString())
    , message_(message)
{
}

namespace {

QString displayName(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

} // namespace

ProxyTable parseProxyList(QByteArray bytes)
{
    qsizetype end = bytes.indexOf('\0');
    if (end < 0)
        end = bytes.size();

    ProxyTable table;
    // A first guess at the line count keeps the row index from regrowing.
    table.reserveRows(qsizetype(std::count(bytes.cbegin(), bytes.cbegin() + end, '\n')) + 1);
    // The table owns the bytes from here on, so `end` and the line count are worked out before the
    // move and `text` views the table's storage after it. `pos` is thus an offset into that
    // storage.
    table.adoptStorage(std::move(bytes));
    const QByteArrayView text = table.storage().first(end);
    const char *const base = text.data();

    qsizetype pos = 0;
    qsizetype lineNumber = 0;
    while (pos < end) {
        qsizetype stop = pos;
        while (stop < end && base[stop] != '\n' && base[stop] != '\r')
            ++stop;
        ++lineNumber;

        const QByteArrayView line = text.sliced(pos, stop - pos);
        const QByteArrayView port = ExtractField(line, 2);
        if (!IsInteger(port)) {
            throw ListFileError(QStringLiteral("Line %1: the port \"%2\" is not an integer")
                                    .arg(lineNumber)
                                    .arg(QString::fromLatin1(port)));
        }
        // A port was found, so the line starts with the host and one TAB.
        const QByteArrayView host = ExtractField(line, 1);
        try {
            table.appendStoredRow(pos, host.size(), port.size());
        } catch (const std::length_error &) {
            throw ListFileError(QStringLiteral("Line %1: the host is too long").arg(lineNumber));
        }

        pos = stop;
        // CR is tried before LF, so CR LF is one break, while a CR that follows a lone LF ends a
        // new, empty line with its own number.
        if (pos < end && base[pos] == '\r')
            ++pos;
        if (pos < end && base[pos] == '\n')
            ++pos;
    }
    return table;
}

namespace {

QByteArray readWholeFile(QFile &file, const QString &fileName)
{
    try {
        // One buffer of exactly the file's size: the table keeps it.
        QByteArray bytes(file.size(), Qt::Uninitialized);
        const qint64 got = file.read(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.truncate(got);
            // Whatever the size did not tell: a file that grew while we read,
            // or one that gives its size as 0 and has text all the same.
            bytes.append(file.readAll());
        }
        // readAll reports no failure through its result, so the file's error state is checked too;
        // without that a list cut short would pass for complete.
        if (got < 0 || file.error() != QFileDevice::NoError) {
            throw ListFileError(
                QStringLiteral("Can not read \"%1\": %2").arg(displayName(fileName), file.errorString()));
        }
        return bytes;
    } catch (const std::bad_alloc &) {
        // Someone picked a disk image rather than a list.
        throw ListFileError(QStringLiteral("\"%1\" is too large to load").arg(displayName(fileName)));
    }
}

} // namespace

ProxyTable readProxyList(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        throw ListFileError(QStringLiteral("\"%1\" does not exist").arg(displayName(fileName)));
    if (!info.isFile())
        throw ListFileError(QStringLiteral("\"%1\" is not a file").arg(displayName(fileName)));

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ListFileError(QStringLiteral("Can not open \"%1\": %2").arg(displayName(fileName), file.errorString()));
    }
    QByteArray bytes = readWholeFile(file, fileName);
    try {
        return parseProxyList(std::move(bytes));
    } catch (const ListFileError &e) {
        throw ListFileError(displayName(fileName) + QStringLiteral(": ") + e.message());
    }
}

QByteArray formatProxyList(const ProxyTable &table)
{
    // Sized first and filled with plain copies: a million rows is a common
    // list, and most rows have no results yet.
    static constexpr char NoResults[] = "\t\t\t\t\r\n";
    const qsizetype rows = table.rowCount();
    qsizetype size = 0;
    for (qsizetype row = 0; row < rows; ++row) {
        size += table.hostAndPort(row).size() + 6;
        if (table.hasResults(row))
            for (int column = ProxyTable::IP; column < ProxyTable::ColumnCount; ++column)
                size += table.cell(row, column).size();
    }

    QByteArray out(size, Qt::Uninitialized);
    char *to = out.data();
    const auto put = [&to](QByteArrayView bytes) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.isEmpty())
            std::memcpy(to, bytes.data(), size_t(bytes.size()));
        to += bytes.size();
    };
    for (qsizetype row = 0; row < rows; ++row) {
        put(table.hostAndPort(row));
        if (!table.hasResults(row)) {
            put(QByteArrayView(NoResults, sizeof NoResults - 1));
            continue;
        }
        for (int column = ProxyTable::IP; column < ProxyTable::ColumnCount; ++column) {
            *to++ = '\t';
            put(table.cell(row, column));
        }
        put("\t\r\n");
    }
    Q_ASSERT(to == out.constData() + out.size());
    return out;
}

void writeProxyList(const QString &fileName, const ProxyTable &table)
{
    const QByteArray text = formatProxyList(table);
    const auto fail = [&](const QString &reason) {
        throw ListFileError(QStringLiteral("Can not save \"%1\": %2").arg(displayName(fileName), reason));
    };

    if (fileName.isEmpty())
        fail(QStringLiteral("no file name given"));

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    if (file.write(text) != text.size()) {
        // Taken first, since cancelWriting sets an error of its own on the file.
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(reason);
    }
    if (!file.commit())
        fail(file.errorString());
}

} // namespace vandrel
