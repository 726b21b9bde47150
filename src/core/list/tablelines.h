#pragma once

#include "core/list/proxytable.h"

#include <QByteArray>

namespace vandrel {

// Which rows a copy of the table takes.
enum class RowChoice {
    Working,   // the test page came back through the proxy: any verdict
    Anonymous, // the verdict "anonymous"
};

// The row as a list line, without a line break: its host cell (as the list
// file holds it, credentials included), a TAB and its port.
QByteArray listLineOf(const ProxyTable &table, qsizetype row);

// The list lines of every row `choice` takes, in table order, each followed
// by a line feed; empty when there is none.
QByteArray listLinesOf(const ProxyTable &table, RowChoice choice);

// True when at least one row is taken.
bool anyRowOf(const ProxyTable &table, RowChoice choice);

} // namespace vandrel
