/*
 * Holds the proxy table together with its source path and the choices that shape a save. load()
 * and setTable() swap the whole table between two signals and refuse while running_ is set. save()
 * picks and orders the rows, formats them with any interludes, and writes the text to the output
 * file, the device or the source file, in that order of preference.
 */
#include "core/list/checksession.h"

#include "core/list/listfile.h"

#include <QIODevice>

#include <limits>
#include <numeric>

namespace vandrel {

CheckSession::CheckSession(QObject *parent)
    : QObject(parent)
{
}

CheckSession::~CheckSession() = default;

bool CheckSession::load(const QString &path)
{
    if (running_)
        return false;
    // Read into a local first: if this throws, no signal has gone out and the session is
    // unchanged.
    ProxyTable table = readProxyList(path);
    Q_EMIT tableAboutToBeReplaced();
    table_ = std::move(table);
    filePath_ = path;
    // Interludes belong to the list just replaced, so setInterludes() has to follow the load. The
    // filter, the order and the outputs stay in force.
    interludes_.clear();
    Q_EMIT tableReplaced();
    return true;
}

bool CheckSession::setTable(ProxyTable table)
{
    if (running_)
        return false;
    Q_EMIT tableAboutToBeReplaced();
    table_ = std::move(table);
    filePath_.clear();
    interludes_.clear();
    Q_EMIT tableReplaced();
    return true;
}

void CheckSession::setOutputFile(const QString &path)
{
    outputFile_ = path;
}

void CheckSession::setOutputDevice(QIODevice *device)
{
    outputDevice_ = device;
}

void CheckSession::setRowFilter(RowFilter filter)
{
    rowFilter_ = std::move(filter);
}

void CheckSession::setRowOrder(RowOrder order)
{
    rowOrder_ = std::move(order);
}

void CheckSession::setInterludes(std::vector<ListInterlude> interludes)
{
    interludes_ = std::move(interludes);
}

void CheckSession::save() const
{
    ProxyTable kept;
    // The rows of the table written, in order, for the interludes.
    std::vector<qsizetype> writtenRows;
    // Rows are copied only when a filter or an order is set; otherwise table_ itself is written.
    // The order runs first and the filter then drops rows from its result.
    if (rowFilter_ || rowOrder_) {
        std::vector<qsizetype> rows;
        if (rowOrder_) {
            rows = rowOrder_(table_);
        } else {
            rows.resize(size_t(table_.rowCount()));
            std::iota(rows.begin(), rows.end(), qsizetype(0));
        }
        for (const qsizetype row : rows) {
            if (rowFilter_ && !rowFilter_(table_, row))
                continue;
            kept.appendRow(table_.cell(row, ProxyTable::Host), table_.cell(row, ProxyTable::Port),
                           table_.extraFields(row));
            for (int column = ProxyTable::IP; column < ProxyTable::ColumnCount; ++column)
                kept.setCell(kept.rowCount() - 1, column, table_.cell(row, column));
            // Reordered rows have no place for the interludes but the top.
            writtenRows.push_back(rowOrder_ ? std::numeric_limits<qsizetype>::max() : row);
        }
    } else if (!interludes_.empty()) {
        writtenRows.resize(size_t(table_.rowCount()));
        std::iota(writtenRows.begin(), writtenRows.end(), qsizetype(0));
    }
    const ProxyTable &written = rowFilter_ || rowOrder_ ? kept : table_;
    const QByteArray text = interludes_.empty() ? formatProxyList(written)
                                                : formatProxyListWithInterludes(written, writtenRows, interludes_);
    if (outputFile_.isEmpty() && outputDevice_) {
        // A short write counts as a failure too, though part of the text may already have reached
        // the device.
        if (outputDevice_->write(text) != text.size())
            throw ListFileError(QStringLiteral("Can not write the list: %1").arg(outputDevice_->errorString()));
    } else {
        writeProxyListText(outputFile_.isEmpty() ? filePath_ : outputFile_, written, text);
    }
    // Reached only when nothing threw. The cast is needed because save() is const and the signal
    // is not.
    Q_EMIT const_cast<CheckSession *>(this)->saved();
}

} // namespace vandrel
