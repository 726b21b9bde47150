#pragma once

#include "cli/checkoptions.h"
#include "core/checksession.h"
#include "core/proxytable.h"

namespace vandrel::cli {

// The shard's entries of `table`, hosts and ports only, in their order.
ProxyTable shardOf(const ProxyTable &table, Shard shard);

// The rows the written results keep; an empty filter for all.
CheckSession::RowFilter rowFilterFor(OnlyFilter only);

} // namespace vandrel::cli
