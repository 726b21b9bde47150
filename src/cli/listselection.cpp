/*
 * Picks and orders rows of a proxy table: a shard takes every count-th row, and two factories
 * return callables that sort rows by time or filter them by level. Those callables hold references
 * to the caller's vectors, which must outlive them.
 */
#include "cli/listselection.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace vandrel::cli {

ProxyTable shardOf(const ProxyTable &table, Shard shard)
{
    ProxyTable part;
    // Rounds up to the shard's exact row count: 10 rows with index 1 and count 3 give (10 - 1 + 2)
    // / 3 = 3, the rows 1, 4 and 7.
    part.reserveRows((table.rowCount() - shard.index + shard.count - 1) / shard.count);
    for (qsizetype row = shard.index; row < table.rowCount(); row += shard.count)
        part.appendRow(table.cell(row, ProxyTable::Host), table.cell(row, ProxyTable::Port), table.extraFields(row));
    return part;
}

AnonymityLevel onlyLevel(OnlyFilter only)
{
    switch (only) {
    case OnlyFilter::All:
        break;
    case OnlyFilter::Working:
        return AnonymityLevel::Transparent;
    case OnlyFilter::Anonymous:
        return AnonymityLevel::Anonymous;
    case OnlyFilter::Elite:
        return AnonymityLevel::Elite;
    }
    return AnonymityLevel::None;
}

CheckSession::RowOrder rowOrderByTime(const std::vector<qint64> &times)
{
    return [&times](const ProxyTable &table) {
        std::vector<qsizetype> rows(size_t(table.rowCount()));
        std::iota(rows.begin(), rows.end(), qsizetype(0));
        // Rows with a negative or missing time get the largest key and so sort last; the stable
        // sort keeps ties in table order.
        auto key = [&times](qsizetype row) {
            const qint64 ms = size_t(row) < times.size() ? times[size_t(row)] : -1;
            return ms < 0 ? std::numeric_limits<qint64>::max() : ms;
        };
        std::stable_sort(rows.begin(), rows.end(), [&](qsizetype a, qsizetype b) { return key(a) < key(b); });
        return rows;
    };
}

CheckSession::RowFilter rowFilterFor(OnlyFilter only, const std::vector<AnonymityLevel> &levels)
{
    if (only == OnlyFilter::All)
        return {};
    const AnonymityLevel wanted = onlyLevel(only);
    return [&levels, wanted](const ProxyTable &, qsizetype row) { return meetsLevel(levels.at(size_t(row)), wanted); };
}

} // namespace vandrel::cli
