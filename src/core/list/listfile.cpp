#include "core/list/listfile.h"

#include "core/list/fields.h"
#include "core/list/proxyentry.h"
#include "core/system/filereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace vandrel {

ListFileError::ListFileError(const QString &message)
    : std::runtime_error(message.toStdString())
    , message_(message)
{
}

QString listFileDisplayName(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

void openListFile(QFile &file, const QString &fileName, QIODevice::OpenMode mode)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        throw ListFileError(QStringLiteral("\"%1\" does not exist").arg(listFileDisplayName(fileName)));
    if (!info.isFile())
        throw ListFileError(QStringLiteral("\"%1\" is not a file").arg(listFileDisplayName(fileName)));
    file.setFileName(fileName);
    if (!file.open(QIODevice::ReadOnly | mode)) {
        throw ListFileError(
            QStringLiteral("Can not open \"%1\": %2").arg(listFileDisplayName(fileName), file.errorString()));
    }
}

std::optional<ListLine> splitListLine(QByteArrayView line)
{
    // One pass over the line: each TAB is looked for once.
    const qsizetype hostEnd = line.indexOf('\t');
    if (hostEnd < 0)
        return std::nullopt; // no port at all
    qsizetype tab = line.indexOf('\t', hostEnd + 1);
    ListLine cells;
    cells.host = line.first(hostEnd);
    cells.port = line.sliced(hostEnd + 1, (tab < 0 ? line.size() : tab) - hostEnd - 1);
    if (!IsInteger(cells.port))
        return std::nullopt;
    for (int field = 3; field <= 5 && tab >= 0; ++field)
        tab = line.indexOf('\t', tab + 1);
    if (tab >= 0)
        cells.extraFields = line.sliced(tab + 1);
    return cells;
}

QString badPortText(QByteArrayView port)
{
    // A line of a file that is no list may be long.
    constexpr qsizetype Shown = 40;
    const QString text = port.size() > Shown ? QString::fromLatin1(port.first(Shown)) + QStringLiteral("...")
                                             : QString::fromLatin1(port);
    return QStringLiteral("the port \"%1\" is not an integer").arg(text);
}

namespace {

QString lineError(qsizetype lineNumber, const QString &what)
{
    return QStringLiteral("Line %1: %2").arg(lineNumber).arg(what);
}

// Reads the lines of a list as its bytes come in and adds them to a table,
// as ranges of the same bytes. A bad line fails as soon as it is plain that
// it is bad, so a file that is no list costs little more than its first line.
class ListParser
{
public:
    explicit ListParser(ProxyTable &table)
        : table_(table)
    {
    }

    // Takes the complete lines of `text` from where the last call stopped;
    // with `final` the text ends there, and a last line without a break is
    // complete too. `text` only grows from call to call.
    void parse(QByteArrayView text, bool final);
    // Where the lines taken so far end.
    qsizetype parsed() const { return pos_; }

private:
    void takeLine(QByteArrayView line, qsizetype offset);
    void checkUnfinishedLine(QByteArrayView partial) const;
    [[noreturn]] void fail(const QString &what) const { throw ListFileError(lineError(lineNumber_ + 1, what)); }

    ProxyTable &table_;
    qsizetype pos_ = 0;     // start of the line being read
    qsizetype scanned_ = 0; // no line break or NUL before this
    qsizetype lineNumber_ = 0;
};

void ListParser::parse(QByteArrayView text, bool final)
{
    const char *const base = text.data();
    const qsizetype end = text.size();
    while (pos_ < end) {
        qsizetype stop = std::max(pos_, scanned_);
        while (stop < end && base[stop] != '\n' && base[stop] != '\r' && base[stop] != '\0')
            ++stop;
        scanned_ = stop;
        if (stop < end && base[stop] == '\0')
            fail(QStringLiteral("a NUL byte: this is not a text file"));
        // A CR at the very end may be the first half of CR LF.
        const bool complete = stop + 1 < end || (stop < end && base[stop] == '\n') || final;
        if (!complete) {
            checkUnfinishedLine(text.sliced(pos_, stop - pos_));
            return;
        }

        takeLine(text.sliced(pos_, stop - pos_), pos_);
        ++lineNumber_;
        pos_ = stop;
        if (pos_ < end && base[pos_] == '\r')
            ++pos_;
        if (pos_ < end && base[pos_] == '\n')
            ++pos_;
    }
}

void ListParser::takeLine(QByteArrayView line, qsizetype offset)
{
    const std::optional<ListLine> cells = splitListLine(line);
    if (!cells)
        fail(badPortText(ExtractField(line, 2)));
    ProxyTable::StoredRow row;
    row.offset = offset;
    row.hostLength = cells->host.size();
    row.portLength = cells->port.size();
    if (!cells->extraFields.isEmpty()) {
        row.extraOffset = offset + (cells->extraFields.data() - line.data());
        row.extraLength = cells->extraFields.size();
    }
    try {
        table_.appendStoredRow(row);
    } catch (const std::length_error &) {
        fail(QStringLiteral("the host is too long"));
    }
}

void ListParser::checkUnfinishedLine(QByteArrayView partial) const
{
    const qsizetype tab = partial.indexOf('\t');
    const qsizetype portEnd = tab < 0 ? -1 : partial.indexOf('\t', tab + 1);
    if (portEnd < 0 && partial.size() > ProxyTable::MaxHostAndPort)
        fail(QStringLiteral("the host is too long"));
    if (tab >= 0 && portEnd < 0) {
        // The port read so far must be able to become an integer.
        const QByteArray port = partial.sliced(tab + 1).toByteArray();
        if (!IsInteger(port) && !IsInteger(port + '0'))
            fail(badPortText(port));
    }
}

} // namespace

ProxyTable parseProxyList(QByteArray bytes)
{
    ProxyTable table;
    ListParser parser(table);
    parser.parse(bytes, true);
    table.adoptStorage(std::move(bytes));
    return table;
}

namespace {

// The bytes of a list come in chunks of this size, each parsed at once.
constexpr qsizetype ReadChunk = qsizetype(1) << 20;

[[noreturn]] void throwReadError(const QString &fileName, const QFile &file)
{
    throw ListFileError(
        QStringLiteral("Can not read \"%1\": %2").arg(listFileDisplayName(fileName), file.errorString()));
}

// Grows `bytes` to exactly `size` bytes, keeping what it holds.
void growTo(QByteArray &bytes, qsizetype size)
{
    bytes.reserve(size);
    bytes.resize(size);
}

ProxyTable readAndParse(QFile &file, const QString &fileName)
{
    ProxyTable table;
    ListParser parser(table);
    // The size the file gives: one buffer of exactly that size holds a list
    // in the end, and the table keeps it. The first chunk is parsed before
    // that buffer is taken, so a large file that is no list never gets one.
    const qint64 expected = file.size();
    QByteArray bytes;
    qsizetype filled = 0;
    bool rowsReserved = false;
    for (;;) {
        qint64 got = 0;
        if (filled == bytes.size() && filled > 0 && filled >= expected) {
            // Full as the size said; whatever the size did not tell (a file
            // that grew while we read, or one that gives its size as 0)
            // comes in by halves more.
            char more[4096];
            got = file.read(more, sizeof more);
            if (got > 0) {
                growTo(bytes, std::max(filled + filled / 2, filled + qsizetype(got)));
                std::memcpy(bytes.data() + filled, more, size_t(got));
            }
        } else {
            if (filled == bytes.size())
                growTo(bytes,
                       filled == 0 ? (expected > 0 ? std::min(qsizetype(expected), ReadChunk) : ReadChunk)
                                   : qsizetype(expected));
            got = file.read(bytes.data() + filled, std::min(ReadChunk, bytes.size() - filled));
        }
        if (got < 0 || file.error() != QFileDevice::NoError)
            throwReadError(fileName, file);
        if (got == 0)
            break;
        filled += qsizetype(got);
        parser.parse(QByteArrayView(bytes).first(filled), false);
        if (!rowsReserved && table.rowCount() > 0 && expected > filled) {
            // A guess at the line count from the lines so far keeps the row
            // index from regrowing.
            rowsReserved = true;
            table.reserveRows(qsizetype(double(table.rowCount()) * double(expected) / double(parser.parsed()) * 1.02)
                              + 64);
        }
    }
    bytes.resize(filled);
    parser.parse(bytes, true);
    table.adoptStorage(std::move(bytes));
    return table;
}

} // namespace

ProxyTable readProxyList(const QString &fileName)
{
    QFile file;
    openListFile(file, fileName, QIODevice::Unbuffered);
    try {
        return readAndParse(file, fileName);
    } catch (const std::bad_alloc &) {
        // Someone picked a disk image rather than a list.
        throw ListFileError(QStringLiteral("\"%1\" is too large to load").arg(listFileDisplayName(fileName)));
    } catch (const ListFileError &e) {
        if (e.message().startsWith(QStringLiteral("Line ")))
            throw ListFileError(listFileDisplayName(fileName) + QStringLiteral(": ") + e.message());
        throw;
    }
}

QByteArray formatProxyList(const ProxyTable &table)
{
    // Sized first and filled with plain copies: a million rows is a common
    // list, and most rows have no results yet.
    static constexpr char NoResults[] = "\t\t\t";
    const qsizetype rows = table.rowCount();
    qsizetype size = 0;
    for (qsizetype row = 0; row < rows; ++row) {
        size += table.hostAndPort(row).size() + 6 + table.extraFields(row).size();
        if (table.hasResults(row))
            for (int column = ProxyTable::IP; column < ProxyTable::ColumnCount; ++column)
                size += table.cell(row, column).size();
    }

    QByteArray out(size, Qt::Uninitialized);
    char *to = out.data();
    const auto put = [&to](QByteArrayView bytes) {
        if (!bytes.isEmpty())
            std::memcpy(to, bytes.data(), size_t(bytes.size()));
        to += bytes.size();
    };
    for (qsizetype row = 0; row < rows; ++row) {
        put(table.hostAndPort(row));
        if (!table.hasResults(row)) {
            put(QByteArrayView(NoResults, sizeof NoResults - 1));
        } else {
            for (int column = ProxyTable::IP; column < ProxyTable::ColumnCount; ++column) {
                *to++ = '\t';
                put(table.cell(row, column));
            }
        }
        *to++ = '\t';
        put(table.extraFields(row));
        put("\r\n");
    }
    Q_ASSERT(to == out.constData() + out.size());
    return out;
}

bool holdsCredentials(const ProxyTable &table)
{
    // Most lists have no '@' at all: one search of all their text. Else
    // most entries have none: one search of the row's host and port each,
    // and only a host that has one is looked at further.
    if (!table.mayHoldInText('@'))
        return false;
    for (qsizetype row = 0; row < table.rowCount(); ++row) {
        if (!table.hostAndPort(row).contains('@'))
            continue;
        const QByteArrayView host = table.cell(row, ProxyTable::Host);
        if (host.sliced(authorityStart(host)).contains('@'))
            return true;
    }
    return false;
}

QByteArray formatProxyListWithInterludes(const ProxyTable &written, const std::vector<qsizetype> &rows,
                                         const std::vector<ListInterlude> &interludes)
{
    const QByteArray text = formatProxyList(written);
    QByteArray out;
    qsizetype extra = 0;
    for (const ListInterlude &interlude : interludes)
        extra += interlude.line.size() + 2;
    out.reserve(text.size() + extra);
    size_t next = 0;
    auto putUpTo = [&](qsizetype row) {
        for (; next < interludes.size() && interludes[next].row <= row; ++next)
            out += interludes[next].line + "\r\n";
    };
    // Every row is one line of `text`: hosts and fields hold no line break.
    qsizetype pos = 0;
    for (qsizetype k = 0; k < written.rowCount(); ++k) {
        putUpTo(size_t(k) < rows.size() ? rows[size_t(k)] : std::numeric_limits<qsizetype>::max());
        const qsizetype end = text.indexOf("\r\n", pos) + 2;
        out += QByteArrayView(text).sliced(pos, end - pos);
        pos = end;
    }
    putUpTo(std::numeric_limits<qsizetype>::max());
    return out;
}

void writeProxyList(const QString &fileName, const ProxyTable &table)
{
    writeProxyListText(fileName, table, formatProxyList(table));
}

void writeProxyListText(const QString &fileName, const ProxyTable &table, const QByteArray &text)
{
    const auto fail = [&](const QString &reason) {
        throw ListFileError(QStringLiteral("Can not save \"%1\": %2").arg(listFileDisplayName(fileName), reason));
    };
    if (fileName.isEmpty())
        fail(QStringLiteral("no file name given"));
    const NewFileAccess access = holdsCredentials(table) ? NewFileAccess::OwnerOnly : NewFileAccess::Shared;
    if (const QString reason = replaceFile(fileName, text, access); !reason.isEmpty())
        fail(reason);
}

} // namespace vandrel
