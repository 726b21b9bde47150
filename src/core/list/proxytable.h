#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace vandrel {

// The proxies of one list file and what a check found out about them: one row
// per proxy, five text cells a row, and whatever fields a line held after the
// fifth. Row numbers count from 0 here; the window shows the titles above row
// 0.
//
// Lists run to a million lines, so the table keeps the bytes of all hosts and
// ports in one buffer (usually the list file's own bytes, as read) and eight
// bytes of index per row. The result cells of all rows share a second buffer,
// with sixteen bytes of index per row once any row has one; further fields
// cost nothing on the rows that have none. No cell is a heap block of its
// own, so a check that writes a million rows' results leaves no million small
// blocks between its other allocations.
class ProxyTable
{
public:
    enum Column { Host = 0, Port = 1, IP = 2, Verdict = 3, Time = 4 };
    static constexpr int ColumnCount = 5;
    // Host, TAB and port of one row may not be longer than this.
    static constexpr qsizetype MaxHostAndPort = (qsizetype(1) << 24) - 1;

    ProxyTable() = default;

    // The table as it stands after a reset: a single row of empty cells.
    static ProxyTable blank();

    qsizetype rowCount() const { return qsizetype(rows_.size()); }

    // Cell text, valid until the table is next changed (any cell of any
    // row: a change may move every result cell). A host or a port
    // holds no TAB, CR or LF: setCell refuses them (std::invalid_argument).
    QByteArrayView cell(qsizetype row, int column) const;
    void setCell(qsizetype row, int column, QByteArrayView text);

    // What the row's line held after its fifth field, from the first byte
    // after the fifth TAB to the line break: written back after the five
    // cells as it was. Empty for most rows.
    QByteArrayView extraFields(qsizetype row) const;
    // False when no host, port or further field of any row holds `byte`
    // (true may also mean a host that was since replaced did): one search
    // of the table's text, for a question most tables answer with no.
    bool mayHoldInText(char byte) const;

    void appendRow(QByteArrayView host, QByteArrayView port, QByteArrayView extraFields = {});

    // Building straight from a buffer that is still being read: rows are
    // added as ranges of it (host, TAB, port from `offset` on; further fields
    // at `extraOffset`), and the table takes the finished buffer over with
    // adoptStorage, which throws std::out_of_range when a row lies outside
    // it. Only for a table built this way from the start.
    struct StoredRow
    {
        qsizetype offset = 0;
        qsizetype hostLength = 0;
        qsizetype portLength = 0;
        qsizetype extraOffset = 0;
        qsizetype extraLength = 0;
    };
    // Throws std::length_error for a host and port longer than
    // MaxHostAndPort, or an offset beyond what the index can hold.
    void appendStoredRow(const StoredRow &row);
    void adoptStorage(QByteArray storage);
    void reserveRows(qsizetype count) { rows_.reserve(size_t(count)); }

    // Host, TAB and port of a row, as one run of bytes.
    QByteArrayView hostAndPort(qsizetype row) const
    {
        const Row &r = rows_.at(size_t(row));
        return QByteArrayView(storage_).sliced(qsizetype(r.offset), qsizetype(r.length));
    }
    // False when the row's IP, verdict and time cells are all empty.
    bool hasResults(qsizetype row) const
    {
        return size_t(row) < resultCells_.size() && resultCells_[size_t(row)].length() != 0;
    }

    // Bytes held for the table, for the benchmarks.
    qsizetype memoryUsed() const;

private:
    struct Row
    {
        quint64 offset : 40; // host, TAB and port start here
        quint64 length : 24;
    };
    static_assert(sizeof(Row) == 8);
    struct Extra
    {
        qsizetype row; // rows in ascending order
        qsizetype offset;
        qsizetype length;
    };
    // Where a row's IP, verdict and time cells lie in results_, one after
    // the other.
    struct ResultCells
    {
        quint64 offset : 40;
        quint64 ipLength : 24;
        quint32 verdictLength;
        quint32 timeLength;
        qsizetype length() const { return qsizetype(ipLength) + verdictLength + timeLength; }
    };
    static_assert(sizeof(ResultCells) == 16);

    void pushRow(qsizetype offset, qsizetype length);
    void setExtra(qsizetype row, qsizetype offset, qsizetype length);
    void setResultCell(qsizetype row, int column, QByteArrayView text);
    void compactResults();

    QByteArray storage_;
    std::vector<Row> rows_;
    qsizetype storedEnd_ = 0; // how far the stored rows reach into storage_
    std::vector<Extra> extras_;
    // The result cells of every row, sized on the first result written; a
    // row without results has none there. A change that does not fit where
    // the row's cells were puts them all at the end, and the bytes left
    // behind are dropped once they outweigh the cells in use.
    std::vector<ResultCells> resultCells_;
    QByteArray results_;
    qsizetype resultsUnused_ = 0;
};

} // namespace vandrel
