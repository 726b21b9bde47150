#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <vector>

namespace vandrel {

// The proxies of one list file and what a check found out about them: one row
// per proxy, five text cells a row. Row numbers count from 0 here; the window
// shows the titles above row 0.
//
// Lists run to a million lines, so the table keeps the bytes of all hosts and
// ports in one buffer (usually the list file's own bytes, as read) and a small
// index entry per row. Result cells cost nothing until a check writes them.
class ProxyTable
{
public:
    enum Column { Host = 0, Port = 1, IP = 2, Verdict = 3, Time = 4 };
    static constexpr int ColumnCount = 5;

    ProxyTable() = default;

    // The table as it stands after a reset: a single row of empty cells.
    static ProxyTable blank();

    qsizetype rowCount() const { return qsizetype(rows_.size()); }

    // Cell text, valid until the table is next changed.
    QByteArrayView cell(qsizetype row, int column) const;
    void setCell(qsizetype row, int column, QByteArrayView text);

    void appendRow(QByteArrayView host, QByteArrayView port);

    // Building straight from a buffer: `storage` becomes the table's byte
    // buffer and rows are added as ranges of it, host then TAB then port.
    void adoptStorage(QByteArray storage);
    void appendStoredRow(qsizetype hostOffset, qsizetype hostLength, qsizetype portLength);
    void reserveRows(qsizetype count) { rows_.reserve(size_t(count)); }
    QByteArrayView storage() const { return storage_; }

    // Host, TAB and port of a row, as one run of bytes.
    QByteArrayView hostAndPort(qsizetype row) const
    {
        const Row &r = rows_.at(size_t(row));
        return QByteArrayView(storage_).sliced(r.offset, qsizetype(r.hostLength) + 1 + r.portLength);
    }
    // False when the row's IP, verdict and time cells are all empty.
    bool hasResults(qsizetype row) const { return size_t(row) < resultSlot_.size() && resultSlot_[size_t(row)] != 0; }

    // Bytes held for the table, for the benchmarks.
    qsizetype memoryUsed() const;

private:
    struct Row
    {
        qsizetype offset; // host starts here; port follows after one byte
        quint32 hostLength;
        quint32 portLength;
    };
    using Results = std::array<QByteArray, ColumnCount - 2>;

    QByteArray storage_;
    std::vector<Row> rows_;
    // Index + 1 into results_ per row, 0 for a row without results. Sized on
    // the first result written.
    std::vector<quint32> resultSlot_;
    std::vector<Results> results_;
};

} // namespace vandrel
