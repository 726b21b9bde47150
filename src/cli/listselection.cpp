#include "cli/listselection.h"

namespace vandrel::cli {

ProxyTable shardOf(const ProxyTable &table, Shard shard)
{
    ProxyTable part;
    part.reserveRows((table.rowCount() - shard.index + shard.count - 1) / shard.count);
    for (qsizetype row = shard.index; row < table.rowCount(); row += shard.count)
        part.appendRow(table.cell(row, ProxyTable::Host), table.cell(row, ProxyTable::Port), table.extraFields(row));
    return part;
}

CheckSession::RowFilter rowFilterFor(OnlyFilter only, const std::vector<AnonymityLevel> &levels)
{
    AnonymityLevel wanted = AnonymityLevel::None;
    switch (only) {
    case OnlyFilter::All:
        return {};
    case OnlyFilter::Working:
        wanted = AnonymityLevel::Transparent;
        break;
    case OnlyFilter::Anonymous:
        wanted = AnonymityLevel::Anonymous;
        break;
    case OnlyFilter::Elite:
        wanted = AnonymityLevel::Elite;
        break;
    }
    return [&levels, wanted](const ProxyTable &, qsizetype row) { return meetsLevel(levels.at(size_t(row)), wanted); };
}

} // namespace vandrel::cli
