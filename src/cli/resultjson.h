#pragma once

#include "cli/jsonline.h"
#include "core/check/proberesult.h"
#include "core/list/proxytable.h"

namespace vandrel::cli {

// The JSON line of one finished probe: "host", "port", "ip", "verdict",
// "level", "ticks", "ms", "status", "failure" and "kind", each missing value
// as null. The host is the list's bytes, one character each (as the window
// shows it), with its password, if any, as "***".
JsonLine resultJson(const ProxyTable &table, const ProbeResult &result);

} // namespace vandrel::cli
