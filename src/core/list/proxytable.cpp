/*
 * Stores rows as index entries that point into two byte buffers: storage_ for hosts, ports and
 * further fields, results_ for the result cells. Rows come in through appendRow, or as ranges
 * through appendStoredRow followed by adoptStorage. A cell that grows is not widened where it
 * stands: the new bytes go to the end of its buffer and the index entry moves to them. Only
 * results_ is compacted; bytes replaced in storage_ stay there.
 */
#include "core/list/proxytable.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vandrel {

namespace {

// The largest value the 40-bit offsets of Row and ResultCells can hold; anything above would lose
// its high bits when stored.
constexpr qsizetype MaxOffset = (qsizetype(1) << 40) - 1;

bool holdsLineBytes(QByteArrayView text)
{
    for (char c : text)
        if (c == '\t' || c == '\r' || c == '\n')
            return true;
    return false;
}

} // namespace

ProxyTable ProxyTable::blank()
{
    ProxyTable table;
    table.appendRow({}, {});
    return table;
}

// Adds the index entry only, not the bytes. Both checks come before push_back, so a refused row
// leaves the index as it was.
void ProxyTable::pushRow(qsizetype offset, qsizetype length)
{
    if (length < 0 || length > MaxHostAndPort)
        throw std::length_error("ProxyTable: host and port too long");
    if (offset < 0 || offset > MaxOffset)
        throw std::length_error("ProxyTable: list too large");
    Row row{};
    row.offset = quint64(offset);
    row.length = quint64(length);
    rows_.push_back(row);
}

QByteArrayView ProxyTable::cell(qsizetype row, int column) const
{
    switch (column) {
    case Host:
    case Port: {
        const QByteArrayView both = hostAndPort(row);
        // The first TAB splits host from port. appendRow and setCell write it themselves; a range
        // given to appendStoredRow must contain it already.
        const qsizetype tab = both.indexOf('\t');
        return column == Host ? both.first(tab) : both.sliced(tab + 1);
    }
    case IP:
    case Verdict:
    case Time: {
        // A negative row becomes a huge size_t, so one comparison catches both ends. An existing
        // row without results reads as empty cells.
        if (size_t(row) >= rows_.size())
            throw std::out_of_range("ProxyTable: no such row");
        if (!hasResults(row))
            return {};
        const ResultCells &cells = resultCells_[size_t(row)];
        const QByteArrayView all = QByteArrayView(results_).sliced(qsizetype(cells.offset), cells.length());
        switch (column) {
        case IP:
            return all.first(qsizetype(cells.ipLength));
        case Verdict:
            return all.sliced(qsizetype(cells.ipLength), cells.verdictLength);
        default:
            return all.last(cells.timeLength);
        }
    }
    default:
        throw std::out_of_range("ProxyTable: no such column");
    }
}

void ProxyTable::setCell(qsizetype row, int column, QByteArrayView text)
{
    if (size_t(row) >= rows_.size())
        throw std::out_of_range("ProxyTable: no such row");
    switch (column) {
    case Host:
    case Port: {
        if (holdsLineBytes(text))
            throw std::invalid_argument("ProxyTable: a TAB or a line break in a host or port");
        // Rare (the loader writes hosts and ports through appendRow): store
        // the new pair at the end of the buffer and leave the old bytes be.
        const QByteArray host = (column == Host ? text : cell(row, Host)).toByteArray();
        // Both halves are copies, as the append below may move storage_ while `text` or the kept
        // cell still points into it.
        const QByteArray port = (column == Port ? text : cell(row, Port)).toByteArray();
        const qsizetype length = host.size() + 1 + port.size();
        if (length > MaxHostAndPort || storage_.size() > MaxOffset)
            throw std::length_error("ProxyTable: host and port too long");
        Row &r = rows_[size_t(row)];
        r.offset = quint64(storage_.size());
        r.length = quint64(length);
        storage_.append(host).append('\t').append(port);
        return;
    }
    case IP:
    case Verdict:
    case Time:
        setResultCell(row, column, text);
        return;
    default:
        throw std::out_of_range("ProxyTable: no such column");
    }
}

// Takes the cheapest way that fits: nothing to do, overwriting one cell in place, or rewriting the
// row's three cells together.
void ProxyTable::setResultCell(qsizetype row, int column, QByteArrayView text)
{
    if (!hasResults(row)) {
        if (text.isEmpty())
            return;
    } else if (const QByteArrayView old = cell(row, column); old.size() == text.size()) {
        // As long as the cell was, as a Time cell counting up mostly is: in
        // place. `text` may lie in results_ itself.
        if (!text.isEmpty())
            std::memmove(results_.data() + (old.data() - results_.constData()), text.data(), size_t(text.size()));
        return;
    }
    const qsizetype most = column == IP ? MaxHostAndPort : qsizetype(std::numeric_limits<quint32>::max());
    if (text.size() > most)
        throw std::length_error("ProxyTable: result cell too long");
    // The row's three cells as they will be, put together before anything
    // moves: `text` may lie in results_ itself.
    std::array<QByteArrayView, 3> next{cell(row, IP), cell(row, Verdict), cell(row, Time)};
    next[size_t(column - IP)] = text;
    QVarLengthArray<char, 128> joined;
    for (const QByteArrayView part : next)
        joined.append(part.data(), part.size());
    // New entries are all zero, which hasResults reads as no results. Rows added since the last
    // resize get theirs here too.
    if (resultCells_.size() < rows_.size())
        resultCells_.resize(rows_.size(), ResultCells{});
    ResultCells &cells = resultCells_[size_t(row)];
    const qsizetype before = cells.length();
    const qsizetype after = joined.size();
    // With cells of 7, 0 and 4 bytes, a 2-byte verdict makes 13 from 11: all 13 go to the end and
    // 11 become unused. Cutting the time to 2 bytes instead makes 9, which overwrite the old place
    // and leave 2 unused.
    if (after > before) {
        if (results_.size() + after > MaxOffset)
            throw std::length_error("ProxyTable: results too large");
        resultsUnused_ += before;
        cells.offset = quint64(results_.size());
        results_.append(joined.constData(), after);
    } else {
        resultsUnused_ += before - after;
        if (after > 0)
            std::memcpy(results_.data() + cells.offset, joined.constData(), size_t(after));
        else
            cells.offset = 0;
    }
    cells.ipLength = quint64(next[0].size());
    cells.verdictLength = quint32(next[1].size());
    cells.timeLength = quint32(next[2].size());
    // Amortised: what a compaction copies is at most what was written
    // since the one before.
    constexpr qsizetype KeptUnused = qsizetype(1) << 16;
    // With 200000 bytes held, 100000 unused do not trigger this but 100001 do, and 99999 are kept.
    if (resultsUnused_ > KeptUnused && resultsUnused_ > results_.size() / 2)
        compactResults();
}

// Copies the cells in use to a new buffer in row order and points each entry at its new place. The
// reserve is exact because results_.size() - resultsUnused_ equals the sum of the rows' lengths,
// which setResultCell must keep true.
void ProxyTable::compactResults()
{
    QByteArray kept;
    kept.reserve(results_.size() - resultsUnused_);
    for (ResultCells &cells : resultCells_) {
        const qsizetype length = cells.length();
        if (length == 0)
            continue;
        const qsizetype offset = kept.size();
        kept.append(QByteArrayView(results_).sliced(qsizetype(cells.offset), length));
        cells.offset = quint64(offset);
    }
    results_ = std::move(kept);
    resultsUnused_ = 0;
}

QByteArrayView ProxyTable::extraFields(qsizetype row) const
{
    if (extras_.empty())
        return {};
    // Needs extras_ in ascending row order, which holds because setExtra is called for the newest
    // row only. The search may stop at a later row, hence the test of found->row.
    const auto found = std::lower_bound(extras_.cbegin(), extras_.cend(), row,
                                        [](const Extra &extra, qsizetype r) { return extra.row < r; });
    if (found == extras_.cend() || found->row != row)
        return {};
    return QByteArrayView(storage_).sliced(found->offset, found->length);
}

bool ProxyTable::mayHoldInText(char byte) const
{
    return !storage_.isEmpty() && std::memchr(storage_.constData(), byte, size_t(storage_.size())) != nullptr;
}

void ProxyTable::setExtra(qsizetype row, qsizetype offset, qsizetype length)
{
    if (length > 0)
        extras_.push_back({row, offset, length});
}

void ProxyTable::appendRow(QByteArrayView host, QByteArrayView port, QByteArrayView extraFields)
{
    if (holdsLineBytes(host) || holdsLineBytes(port))
        throw std::invalid_argument("ProxyTable: a TAB or a line break in a host or port");
    // Comes first, because the row starts at the buffer's present end. At size 100, host "a.b" and
    // port "80" give offset 100 and length 6; further fields then start at 106.
    pushRow(storage_.size(), host.size() + 1 + port.size());
    storage_.append(host).append('\t').append(port);
    setExtra(rowCount() - 1, storage_.size(), extraFields.size());
    storage_.append(extraFields);
}

// Records ranges only: storage_ does not hold the bytes yet, so no cell may be read before
// adoptStorage.
void ProxyTable::appendStoredRow(const StoredRow &row)
{
    if (row.offset < 0 || row.hostLength < 0 || row.portLength < 0 || row.extraOffset < 0 || row.extraLength < 0)
        throw std::out_of_range("ProxyTable: row outside the buffer");
    const qsizetype length = row.hostLength + 1 + row.portLength;
    pushRow(row.offset, length);
    setExtra(rowCount() - 1, row.extraOffset, row.extraLength);
    // Keeping the furthest end of the ranges lets adoptStorage check all rows with one comparison.
    storedEnd_ = std::max({storedEnd_, row.offset + length, row.extraOffset + row.extraLength});
}

void ProxyTable::adoptStorage(QByteArray storage)
{
    if (storedEnd_ > storage.size())
        throw std::out_of_range("ProxyTable: row outside the buffer");
    storage_ = std::move(storage);
}

qsizetype ProxyTable::memoryUsed() const
{
    // Counts capacity, not size, so reserved room is included.
    return storage_.capacity() + qsizetype(rows_.capacity() * sizeof(Row))
        + qsizetype(extras_.capacity() * sizeof(Extra)) + qsizetype(resultCells_.capacity() * sizeof(ResultCells))
        + results_.capacity();
}

} // namespace vandrel
