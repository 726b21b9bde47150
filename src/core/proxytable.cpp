/*
 * Stores hosts and ports as ranges of one byte buffer and check results in a separate list. A row
 * entry holds the offset of its host and both lengths; the port is found by skipping one separator
 * byte. Rows come either from appendRow(), which copies the bytes in, or from adoptStorage()
 * followed by appendStoredRow(), which only marks ranges. resultSlot_ leads from a row to its
 * results, and cell() and setCell() hide the two layouts behind one column number.
 */
#include "core/proxytable.h"

#include <limits>
#include <stdexcept>

namespace vandrel {

namespace {

quint32 length32(qsizetype length)
{
    // Row entries keep lengths in 32 bits; a longer text must fail here rather than be cut short
    // without notice.
    if (length < 0 || quint64(length) > std::numeric_limits<quint32>::max())
        throw std::length_error("ProxyTable: cell text too long");
    return quint32(length);
}

} // namespace

ProxyTable ProxyTable::blank()
{
    ProxyTable table;
    // The buffer then holds just the separator byte, with an empty range on either side of it.
    table.appendRow({}, {});
    return table;
}

QByteArrayView ProxyTable::cell(qsizetype row, int column) const
{
    // at() throws for a row outside the table; a negative number turns into a huge one and throws
    // too.
    const Row &r = rows_.at(size_t(row));
    switch (column) {
    case Host:
        return QByteArrayView(storage_).sliced(r.offset, r.hostLength);
    case Port:
        // For "abc", TAB, "80" at offset 0 the host length is 3, so the port starts at 4.
        return QByteArrayView(storage_).sliced(r.offset + r.hostLength + 1, r.portLength);
    case IP:
    case Verdict:
    case Time:
        if (hasResults(row))
            return results_[resultSlot_[size_t(row)] - 1][size_t(column - IP)];
        return {};
    default:
        throw std::out_of_range("ProxyTable: no such column");
    }
}

void ProxyTable::setCell(qsizetype row, int column, QByteArrayView text)
{
    Row &r = rows_.at(size_t(row));
    switch (column) {
    case Host:
    case Port: {
        // Rare (the loader writes hosts and ports through appendRow): store
        // the new pair at the end of the buffer and leave the old bytes be.
        const QByteArray host = (column == Host ? text : cell(row, Host)).toByteArray();
        // Both texts are copied first: the one that stays is a view into storage_, and the append
        // below may move that buffer.
        const QByteArray port = (column == Port ? text : cell(row, Port)).toByteArray();
        r.hostLength = length32(host.size());
        r.portLength = length32(port.size());
        r.offset = storage_.size();
        storage_.append(host).append('\t').append(port);
        return;
    }
    case IP:
    case Verdict:
    case Time: {
        // Rows added later lie beyond the end of this vector; hasResults() takes them for rows
        // without results until the next write here.
        if (resultSlot_.size() < rows_.size())
            resultSlot_.resize(rows_.size(), 0);
        quint32 &slot = resultSlot_[size_t(row)];
        // Clearing a cell of a row without results needs no slot.
        if (slot == 0) {
            if (text.isEmpty())
                return;
            results_.emplace_back();
            // The size after the append is the new index plus 1: the first results get slot 1 and
            // lie at index 0.
            slot = quint32(results_.size());
        }
        results_[slot - 1][size_t(column - IP)] = text.toByteArray();
        return;
    }
    default:
        throw std::out_of_range("ProxyTable: no such column");
    }
}

void ProxyTable::appendRow(QByteArrayView host, QByteArrayView port)
{
    // The offset is taken before the append, and a length that throws does so before anything has
    // changed.
    const Row row{storage_.size(), length32(host.size()), length32(port.size())};
    storage_.append(host).append('\t').append(port);
    rows_.push_back(row);
}

void ProxyTable::adoptStorage(QByteArray storage)
{
    storage_ = std::move(storage);
    // The old rows are offsets into the old buffer and mean nothing in the new one.
    rows_.clear();
    resultSlot_.clear();
    results_.clear();
}

void ProxyTable::appendStoredRow(qsizetype hostOffset, qsizetype hostLength, qsizetype portLength)
{
    // The 1 is the separator. In a buffer of 6 bytes, offset 0 with lengths 3 and 2 just fits; a
    // port length of 3 would need 7 and throws.
    if (hostOffset < 0 || hostLength < 0 || portLength < 0
        || hostOffset + hostLength + 1 + portLength > storage_.size())
        throw std::out_of_range("ProxyTable: row outside the buffer");
    rows_.push_back({hostOffset, length32(hostLength), length32(portLength)});
}

qsizetype ProxyTable::memoryUsed() const
{
    // Capacities, not sizes: what the containers have set aside counts as well.
    qsizetype bytes = storage_.capacity() + qsizetype(rows_.capacity() * sizeof(Row))
        + qsizetype(resultSlot_.capacity() * sizeof(quint32)) + qsizetype(results_.capacity() * sizeof(Results));
    for (const Results &r : results_)
        for (const QByteArray &cellText : r)
            bytes += cellText.capacity();
    return bytes;
}

} // namespace vandrel
