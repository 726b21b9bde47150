#include "core/list/proxytable.h"

#include <algorithm>
#include <stdexcept>

namespace vandrel {

namespace {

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
        const qsizetype tab = both.indexOf('\t');
        return column == Host ? both.first(tab) : both.sliced(tab + 1);
    }
    case IP:
    case Verdict:
    case Time:
        if (size_t(row) >= rows_.size())
            throw std::out_of_range("ProxyTable: no such row");
        if (hasResults(row))
            return results_[resultSlot_[size_t(row)] - 1][size_t(column - IP)];
        return {};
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
    case Time: {
        if (resultSlot_.size() < rows_.size())
            resultSlot_.resize(rows_.size(), 0);
        quint32 &slot = resultSlot_[size_t(row)];
        if (slot == 0) {
            if (text.isEmpty())
                return;
            results_.emplace_back();
            slot = quint32(results_.size());
        }
        results_[slot - 1][size_t(column - IP)] = text.toByteArray();
        return;
    }
    default:
        throw std::out_of_range("ProxyTable: no such column");
    }
}

QByteArrayView ProxyTable::extraFields(qsizetype row) const
{
    if (extras_.empty())
        return {};
    const auto found = std::lower_bound(extras_.cbegin(), extras_.cend(), row,
                                        [](const Extra &extra, qsizetype r) { return extra.row < r; });
    if (found == extras_.cend() || found->row != row)
        return {};
    return QByteArrayView(storage_).sliced(found->offset, found->length);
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
    pushRow(storage_.size(), host.size() + 1 + port.size());
    storage_.append(host).append('\t').append(port);
    setExtra(rowCount() - 1, storage_.size(), extraFields.size());
    storage_.append(extraFields);
}

void ProxyTable::appendStoredRow(const StoredRow &row)
{
    if (row.offset < 0 || row.hostLength < 0 || row.portLength < 0 || row.extraOffset < 0 || row.extraLength < 0)
        throw std::out_of_range("ProxyTable: row outside the buffer");
    const qsizetype length = row.hostLength + 1 + row.portLength;
    pushRow(row.offset, length);
    setExtra(rowCount() - 1, row.extraOffset, row.extraLength);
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
    qsizetype bytes = storage_.capacity() + qsizetype(rows_.capacity() * sizeof(Row))
        + qsizetype(extras_.capacity() * sizeof(Extra)) + qsizetype(resultSlot_.capacity() * sizeof(quint32))
        + qsizetype(results_.capacity() * sizeof(Results));
    for (const Results &r : results_)
        for (const QByteArray &cellText : r)
            bytes += cellText.capacity();
    return bytes;
}

} // namespace vandrel
