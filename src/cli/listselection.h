#pragma once

#include "cli/checkoptions.h"
#include "core/check/anonymity.h"
#include "core/list/checksession.h"
#include "core/list/proxytable.h"

#include <vector>

namespace vandrel::cli {

// The shard's entries of `table`, hosts and ports only, in their order.
ProxyTable shardOf(const ProxyTable &table, Shard shard);

// The rows the written results keep, by the level of each row (None until
// its probe gave a verdict); an empty filter for all. The filter reads
// `levels` when it runs.
CheckSession::RowFilter rowFilterFor(OnlyFilter only, const std::vector<AnonymityLevel> &levels);

// The least level --only keeps (Transparent for working); None for all.
AnonymityLevel onlyLevel(OnlyFilter only);

// The rows fastest first, by `times` (ms of every working row, -1 for the
// others, read when the order is asked for), then the others in their
// order.
CheckSession::RowOrder rowOrderByTime(const std::vector<qint64> &times);

} // namespace vandrel::cli
