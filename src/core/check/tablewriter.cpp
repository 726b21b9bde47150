#include "core/check/tablewriter.h"

#include "core/list/proxytable.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace vandrel {

TableWriter::TableWriter(ProxyTable &table, QObject *parent)
    : QObject(parent)
    , table_(table)
{
}

void TableWriter::rowStarted(qsizetype row)
{
    setCell(row, ProxyTable::Time, "0");
}

void TableWriter::rowTicked(qsizetype row, qint32 ticks)
{
    // Every running row, ten times a second: no allocation.
    char digits[16];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), ticks);
    const QByteArrayView text(digits, written.ptr - digits);
    if (table_.cell(row, ProxyTable::Time) == text)
        return;
    // Told once for all of them in ticked(): ten thousand rows in flight are
    // one change to a view, not ten thousand.
    table_.setCell(row, ProxyTable::Time, text);
    tickedFirst_ = tickedFirst_ < 0 ? row : std::min(tickedFirst_, row);
    tickedLast_ = std::max(tickedLast_, row);
}

void TableWriter::ticked()
{
    if (tickedFirst_ < 0)
        return;
    const qsizetype first = std::exchange(tickedFirst_, -1);
    const qsizetype last = std::exchange(tickedLast_, -1);
    Q_EMIT timeCellsChanged(first, last);
}

void TableWriter::resultReady(const ProbeResult &result)
{
    if (result.superseded)
        return;
    const qsizetype row = result.row;
    setCell(row, ProxyTable::Time, QByteArray::number(result.ticks));
    if (result.kindFound)
        setCell(row, ProxyTable::Host, result.hostAsFound());
    // A reply came in whole: a tampered page too, which gets no verdict.
    if (result.failure == ProbeFailure::None || result.failure == ProbeFailure::Tampered) {
        setCell(row, ProxyTable::IP, result.ip);
        if (result.verdict != Verdict::None)
            setCell(row, ProxyTable::Verdict, verdictText(result.verdict));
    }
}

void TableWriter::setCell(qsizetype row, int column, QByteArrayView text)
{
    table_.setCell(row, column, text);
    Q_EMIT cellChanged(row, column);
}

} // namespace vandrel
