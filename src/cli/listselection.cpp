#include "cli/listselection.h"

#include "core/verdict.h"

namespace vandrel::cli {

ProxyTable shardOf(const ProxyTable &table, Shard shard)
{
    ProxyTable part;
    part.reserveRows((table.rowCount() - shard.index + shard.count - 1) / shard.count);
    for (qsizetype row = shard.index; row < table.rowCount(); row += shard.count)
        part.appendRow(table.cell(row, ProxyTable::Host), table.cell(row, ProxyTable::Port), table.extraFields(row));
    return part;
}

CheckSession::RowFilter rowFilterFor(OnlyFilter only)
{
    switch (only) {
    case OnlyFilter::All:
        break;
    case OnlyFilter::Working:
        return [](const ProxyTable &table, qsizetype row) { return !table.cell(row, ProxyTable::Verdict).isEmpty(); };
    case OnlyFilter::Anonymous:
        return [](const ProxyTable &table, qsizetype row) {
            return table.cell(row, ProxyTable::Verdict) == verdictText(Verdict::Anonymous);
        };
    }
    return {};
}

} // namespace vandrel::cli
